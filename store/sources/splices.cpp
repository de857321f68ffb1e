/*
 * Turns a file into splices for import. import_splices first tries the reel importer with reel and
 * revision ids of 1 and copies the splices of a file read as a reel; for plain audio it registers
 * the file and builds one splice spanning every frame. A lone splice left without a label is then
 * named from the caller's name or, failing that, from the path's last component without its
 * extension. Names pass through lossy_utf8, where invalid_run decides how many bytes each
 * replacement stands for, and through label_from_name, which masks control characters and caps the
 * label length. ImportError renders its three variants as user text or as debug strings.
 */
#include "store/sources/splices.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "reel/overload.hpp"
#include "store/sources/reel.hpp"

namespace tessal_store::sources::splices {

namespace {

using tessal_reel::StereoMapping;

constexpr std::size_t max_label_bytes = 255;
// Appended once for each invalid run in lossy_utf8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::unexpected<ImportError> refuse(ImportError error) { return std::unexpected(std::move(error)); }

// How many bytes of an invalid sequence at the start of `bytes` one
// replacement character stands for: the lead byte and the continuation bytes
// that could still have completed it.
std::size_t invalid_run(std::string_view bytes) {
    // Reads bytes[0], so `bytes` must not be empty; lossy_utf8 only passes a suffix that starts
    // before its end.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    // Lead bytes C0, C1 and F5 to FF, and lone continuation bytes, start no sequence and stand
    // alone.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 1;
    // These four leads narrow only the second byte's range, since the loop resets the range after
    // it.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    std::size_t run = 1;
    // Example: E2 82 41 gives a run of two bytes, since 82 may continue an E2 sequence and 41 may
    // not; a run also stops at the end of `bytes`.
    while (run < length && run < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[run]);
        if (b < low || b > high) break;
        low = 0x80;
        high = 0xBF;
        ++run;
    }
    // At least 1, so lossy_utf8 always moves forward.
    return run;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t from = pos;
        char32_t c = 0;
        // A valid scalar is copied as its original bytes; on failure pos is reset from `from`, so
        // where next_scalar left it does not matter.
        if (tessal_platform::utf8::next_scalar(bytes, pos, c)) {
            out.append(bytes.substr(from, pos - from));
        } else {
            out.append(replacement);
            pos = from + invalid_run(bytes.substr(from));
        }
    }
    return out;
}

std::optional<std::string_view> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t at = 0;
    // Loops up to `at` equal to the size, so a name after the last slash is seen; `at` then passes
    // the size and the loop ends.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        // Empty names from repeated or trailing slashes and "." are skipped, while ".." is kept:
        // "a/b/./" gives b, and "/" gives nothing.
        if (!name.empty() && name != ".") last = name;
        at = end + 1;
    }
    return last;
}

// The one-splice import of a file the reel inspector does not read.
std::expected<SpliceImport, ImportError> plain_audio(SourceRegistry& registry, const std::filesystem::path& path,
                                                     const SourceFacts& facts) {
    auto registered = registry.register_file(path, facts);
    if (!registered) return refuse({ImportError::Registry{registered.error()}});
    StereoMapping mapping = StereoMapping::stereo();
    // Mono is mapped to both sides, stereo is mapped straight, and many channels are refused with
    // their count.
    if (facts.shape.kind == ChannelShape::Kind::Mono)
        mapping = StereoMapping::mono_duplicate();
    else if (facts.shape.kind == ChannelShape::Kind::Many)
        return refuse({ImportError::Registry{
            RegistryError{RegistryError::ChannelMapping{MappingRefusal{MappingRefusal::NeedsPair{facts.channels}}}}}});
    const auto& version = registered->version;
    // The span covers frames 0 to the registered version's frame count.
    auto span = tessal_reel::SourceSpan::make(version, 0, version.frames, mapping, {});
    if (!span) return refuse({ImportError::Model{span.error()}});
    SpliceImport out{{}, registered->source, registered->already_known, false};
    // The single splice starts with an empty label, which import_splices may fill from a name.
    out.splices.push_back(ImportedSplice{tessal_reel::SpliceLabel(), {tessal_reel::Span(std::move(*span))}});
    return out;
}

}  // namespace

// User-facing text per variant; the Registry and Model variants defer to their errors' own text.
std::string ImportError::text() const {
    return std::visit(tessal_reel::Overload{
                          [](const Registry& e) { return e.error.text(); },
                          [](const NoFrames&) { return std::string("The file holds no audio."); },
                          [](const Model& e) { return fmt::format("The file's splice is not valid: {}.", e.error.text()); },
                      },
                      value);
}

std::string ImportError::debug() const {
    return std::visit(tessal_reel::Overload{
                          [](const Registry& e) { return fmt::format("Registry({})", e.error.debug()); },
                          [](const NoFrames&) { return std::string("NoFrames"); },
                          [](const Model& e) { return fmt::format("Model({})", e.error.debug()); },
                      },
                      value);
}

std::string label_from_name(std::string_view name) {
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t from = pos;
        char32_t c = 0;
        if (!tessal_platform::utf8::next_scalar(name, pos, c)) pos = from + 1;  // a byte that is not UTF-8 becomes "?"
        // Control scalars below 0x20 and from 0x7F to 0x9F become "?" as well.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const std::string_view piece = control ? std::string_view("?") : name.substr(from, pos - from);
        // Stops at the first piece that would pass max_label_bytes, so a multi-byte scalar is
        // never split: 254 bytes followed by a 2-byte scalar gives 254 bytes.
        if (out.size() + piece.size() > max_label_bytes) break;
        out.append(piece);
    }
    return out;
}

std::optional<std::string> file_stem(const std::filesystem::path& path) {
    // native() returns a reference into `path`, so the view lives as long as `path`.
    const auto name = last_component(path.native());
    if (!name) return std::nullopt;
    std::string_view stem = *name;
    // ".." is left whole, since cutting at its last dot would give "."; a dot at index 0, as in
    // ".hidden", is not cut either, and "a.b.wav" gives "a.b".
    if (stem != "..") {
        const std::size_t dot = stem.rfind('.');
        if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
    }
    return lossy_utf8(stem);
}

std::expected<SpliceImport, ImportError> import_splices(SourceRegistry& registry, const std::filesystem::path& path,
                                                        ModuleFormat module, std::optional<std::string> name) {
    const auto one = tessal_reel::ReelId::issued(1);
    const auto first = tessal_reel::RevisionId::issued(1);
    // The attempt's outcome picks one of three branches: a reel, plain audio, or a registry error.
    auto attempt = reel::detail::attempt(registry, path, module, one, first, ChannelPolicy{}, {});

    // Starts as NoFrames; every branch below either assigns it or returns.
    std::expected<SpliceImport, ImportError> out = refuse({ImportError::NoFrames{}});
    if (attempt.imported) {
        const auto& imported = *attempt.imported;
        // An imported reel with no registration is reported as holding no frames.
        if (!imported.registered) return refuse({ImportError::NoFrames{}});
        // The fourth field is true only for a FromZeroWithEnd marker convention on a
        // HardwareCompatible file.
        SpliceImport spliced{{}, imported.registered->source, imported.registered->already_known,
                             imported.convention == reel::MarkerConvention::FromZeroWithEnd &&
                                 imported.registered->facts.recognition == Recognition::HardwareCompatible};
        for (const auto& splice : imported.revision.splices())
            spliced.splices.push_back(ImportedSplice{splice.label, splice.spans});
        out = std::move(spliced);
    } else if (attempt.not_a_reel) {
        out = plain_audio(registry, path, *attempt.not_a_reel);
    } else {
        // When the file is neither a reel nor plain audio, the attempt's own error is wrapped as a
        // Registry error.
        return refuse({ImportError::Registry{attempt.imported.error()}});
    }
    if (!out) return out;

    // The stem can be absent too, e.g. for a path of only slashes, and then the label stays as it
    // is.
    if (!name) name = file_stem(path);
    // Only a result of exactly one splice with an empty label is named; reels with several splices
    // keep their labels.
    if (name && out->splices.size() == 1 && out->splices.front().label.text().empty()) {
        auto label = tessal_reel::SpliceLabel::make(label_from_name(*name));
        // SpliceLabel::make may still refuse the text, which becomes a Model error.
        if (!label) return refuse({ImportError::Model{label.error()}});
        out->splices.front().label = std::move(*label);
    }
    return out;
}

}  // namespace tessal_store::sources::splices
