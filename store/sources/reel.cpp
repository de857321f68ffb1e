/*
 * Imports a reel file as a reel revision over a registered source version. attempt assesses the
 * opened file, maps its channel shape through the policy, and walks a duplicate descriptor through
 * the reel inspection. It then checks that the file is unchanged since opening, registers it, and
 * builds one splice per marker splice, or a single splice over all frames when there are no
 * markers. Labels are cleaned, and each one that changed is listed as an adjustment. The facts
 * come back beside an error only when the inspection finds no reel; both import functions return
 * just the import result.
 */
#include "store/sources/reel.hpp"

#include <unistd.h>

#include "morphagene/inspect/source.hpp"
#include "morphagene/inspect/walk.hpp"
#include "platform/utf8.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"
#include "store/sources/io.hpp"

namespace tessal_store::sources::reel {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;
namespace inspect = tessal_morphagene::inspect;

// The limit is counted in bytes of UTF-8, not in characters.
constexpr std::size_t max_label_bytes = 255;

std::unexpected<RegistryError> file_refusal(Kind kind, std::optional<Recognition> recognition, Reason reason) {
    return std::unexpected(RegistryError{RegistryError::File{FileVerdict{kind, recognition, reason}}});
}
std::unexpected<RegistryError> model_refusal(tessal_reel::ModelError error) {
    return std::unexpected(RegistryError{RegistryError::Model{std::move(error)}});
}

// This covers C0 controls, DEL, and the C1 range 0x80 to 0x9F.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One stretch of the reel to be: frames [start, end) and the label's position
// in the inspection's labels.
struct Entry {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::optional<std::uint32_t> label;
};

std::vector<Entry> entries_of(const inspect::report::Inspection& inspection, std::uint64_t frames) {
    // Without markers, one unlabelled entry covers frames [0, frames).
    if (!inspection.markers) return {Entry{0, frames, std::nullopt}};
    std::vector<Entry> out;
    out.reserve(inspection.markers->splices.size());
    for (const auto& splice : inspection.markers->splices) out.push_back({splice.start, splice.end, splice.label});
    return out;
}

// The splices over the registered version, with the labels made valid.
std::expected<Imported, RegistryError> build(const inspect::report::Inspection& inspection,
                                             const Registered& registered, tessal_reel::StereoMapping mapping,
                                             tessal_reel::ReelId reel, tessal_reel::RevisionId revision) {
    std::vector<tessal_reel::Splice> splices;
    std::vector<LabelAdjustment> adjustments;
    const auto entries = entries_of(inspection, registered.facts.frames);
    splices.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto span = tessal_reel::SourceSpan::make(registered.version, entries[i].start, entries[i].end, mapping, {});
        if (!span) return model_refusal(span.error());
        std::string text;
        const auto& which = entries[i].label;
        // A missing label, or one whose index is out of range, leaves the text empty.
        if (which && *which < inspection.labels.size()) {
            const auto& label = inspection.labels[*which];
            text = detail::cleaned_label(label.text);
            // An adjustment keeps the original text, the cleaned text and the cue id, and only
            // when cleaning changed something.
            if (text != label.text) adjustments.push_back({label.text, text, label.cue_id});
        }
        auto label = tessal_reel::SpliceLabel::make(text);
        if (!label) return model_refusal(label.error());
        // Splice ids are 1-based positions: the third entry gets id 3.
        auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(i + 1), std::move(*label),
                                                {tessal_reel::Span(std::move(*span))});
        if (!splice) return model_refusal(splice.error());
        splices.push_back(std::move(*splice));
    }
    auto made = tessal_reel::ReelRevision::make(reel, revision, std::move(splices));
    if (!made) return model_refusal(made.error());
    // complete and convention are placeholders here; attempt overwrites them.
    return Imported{registered, std::move(*made), std::move(adjustments), false, MarkerConvention::NoMarkers};
}

}  // namespace

std::string detail::cleaned_label(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t from = pos;
        char32_t c = 0;
        // On success, next_scalar moves pos past the scalar it read.
        if (!tessal_platform::utf8::next_scalar(text, pos, c)) {
            // Not UTF-8: the byte is kept, and the label rule refuses it later.
            pos = from + 1;
        } else if (control(c)) {
            // pos is already past the control character, so it is dropped.
            continue;
        }
        // Stops before any scalar that would exceed 255 bytes, so a scalar is never split. At 254
        // bytes, a two-byte scalar ends the label, and everything after it is dropped too.
        if (out.size() + (pos - from) > max_label_bytes) break;
        out.append(text.substr(from, pos - from));
    }
    return out;
}

detail::Attempt detail::attempt(SourceRegistry& registry, const std::filesystem::path& path, ModuleFormat module,
                                tessal_reel::ReelId reel, tessal_reel::RevisionId revision,
                                const ChannelPolicy& policy, const scan::StageHook& hook) {
    auto assessed = scan::assess_open(path, module, hook);
    if (!assessed) return {std::unexpected(RegistryError{RegistryError::File{assessed.error()}}), std::nullopt};
    const SourceFacts& facts = assessed->facts;
    const Recognition recognition = facts.recognition;

    auto mapping = policy.mapping(facts.shape);
    if (!mapping) return {std::unexpected(RegistryError{RegistryError::ChannelMapping{mapping.error()}}), std::nullopt};

    const int fd = assessed->file.fd.get();
    // The inspection takes over a duplicate, so fd stays open for the unchanged check that
    // follows.
    auto copy = io::duplicate(fd);
    // The size the walk uses is measured now from the duplicate, not taken from the facts.
    const off_t end = copy ? ::lseek(copy.get(), 0, SEEK_END) : -1;
    if (end < 0) return {file_refusal(Kind::Unreadable, std::nullopt, Reason::ReadFailed), std::nullopt};
    auto source = inspect::source::ReaderSource::owning(copy.release(), static_cast<std::uint64_t>(end));
    auto inspection = inspect::walk::run(source);
    // This is the only failure that also returns the assessed facts.
    if (!inspection) return {file_refusal(Kind::Unsupported, recognition, Reason::NotAReel), std::move(assessed->facts)};

    // Checked after the walk, so a change made while the reel was inspected is caught. The verdict
    // is tagged with the recognition.
    if (auto same = io::still_unchanged(fd, path, assessed->file.status); !same)
        return {std::unexpected(RegistryError{RegistryError::File{same.error().with(recognition)}}), std::nullopt};

    const auto& markers = inspection->markers;
    // With markers, both the markers and the inspection must be complete.
    const bool complete = markers ? markers->complete && inspection->complete : inspection->complete;
    const MarkerConvention convention = markers ? markers->convention : MarkerConvention::NoMarkers;

    // A file with no frames gives an empty revision, and nothing is registered.
    if (facts.frames == 0) {
        auto empty = tessal_reel::ReelRevision::make(reel, revision, {});
        if (!empty) return {model_refusal(empty.error()), std::nullopt};
        return {Imported{std::nullopt, std::move(*empty), {}, complete, convention}, std::nullopt};
    }
    // The markers must cover exactly the frames the assessment counted.
    if (markers && markers->frames != facts.frames)
        return {file_refusal(Kind::Damaged, recognition, Reason::Malformed), std::nullopt};

    auto registered = registry.register_file(path, facts);
    if (!registered) return {std::unexpected(registered.error()), std::nullopt};
    auto imported = build(*inspection, *registered, *mapping, reel, revision);
    // Only a successful build gets the real completeness and convention.
    if (imported) {
        imported->complete = complete;
        imported->convention = convention;
    }
    return {std::move(imported), std::nullopt};
}

std::expected<Imported, RegistryError> import_reel_hooked(SourceRegistry& registry, const std::filesystem::path& path,
                                                          ModuleFormat module, tessal_reel::ReelId reel,
                                                          tessal_reel::RevisionId revision,
                                                          const ChannelPolicy& policy, const scan::StageHook& hook) {
    return detail::attempt(registry, path, module, reel, revision, policy, hook).imported;
}

std::expected<Imported, RegistryError> import_reel(SourceRegistry& registry, const std::filesystem::path& path,
                                                   ModuleFormat module, tessal_reel::ReelId reel,
                                                   tessal_reel::RevisionId revision, const ChannelPolicy& policy) {
    return import_reel_hooked(registry, path, module, reel, revision, policy, {});
}

}  // namespace tessal_store::sources::reel
