/*
 * Turns one reel of a stored snapshot into one WAV file per splice, in a new folder under the
 * returns folder. serve compares two snapshots, picks the later reel in the requested slot and
 * builds a Request. extract checks the stored samples, refuses unreadable, mismatched, damaged or
 * over-full reels before making any folder, and then makes a numbered folder. For each splice it
 * compiles a one-splice plan and passes it to a PublishFile callback, with a Provider reading the
 * stored samples. render_and_publish is the callback serve uses. Failures report how many files
 * were already published.
 */
#include "host/protocol/returns/extract.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/returns/last.hpp"
#include "platform/utf8.hpp"
#include "reel/compile.hpp"
#include "reel/revision.hpp"
#include "render/output/cancel.hpp"
#include "render/output/publish.hpp"
#include "render/profile.hpp"
#include "store/returns/change.hpp"

#include <cmath>
#include <system_error>

#include <sys/stat.h>

namespace tessal_host::protocol::returns::extract {

namespace fs = std::filesystem;
namespace samples = tessal_store::returns::extract;
namespace source_error = tessal_render::sources::source_error;
using common::cap32;
using tessal_render::sources::SourceError;
using tessal_store::snapshots::Sha256;

namespace {

// Reels with more splices than this are refused before any folder is made.
constexpr std::size_t most_splices = 300;

constexpr std::string_view not_a_reel = "This file does not read as a reel.";
constexpr std::string_view not_reel_format =
    "This reel is not 32-bit float stereo at 48 kHz. Import it as a source instead.";
constexpr std::string_view no_audio = "This reel holds no audio.";
constexpr std::string_view damaged = "The module damaged this reel, so its splices cannot be extracted.";
constexpr std::string_view too_many_splices = "This reel has more splices than a Morphagene reel holds.";
constexpr std::string_view not_matching =
    "The stored copy of this reel does not match its snapshot, so nothing was written.";
constexpr std::string_view no_folder = "The returns folder could not be made.";
constexpr std::string_view no_digest = "The receipt named no digest.";

wire::ExtractOutcome not_extractable(std::string_view why) {
    return wire::extract_outcome::NotExtractable{text::Detail::lossy(why)};
}
wire::ExtractOutcome failed(std::string_view why, std::size_t published) {
    return wire::extract_outcome::Failed{text::Detail::lossy(why), cap32(published)};
}

// NotAReel, and any value the switch does not list, fall through to the generic text.
std::string_view refusal_text(samples::SamplesRefusal refusal) {
    switch (refusal) {
    case samples::SamplesRefusal::NotReelFormat: return not_reel_format;
    case samples::SamplesRefusal::NoAudio: return no_audio;
    case samples::SamplesRefusal::NotAReel: break;
    }
    return not_a_reel;
}

// The one-splice reel over frames [start, end) of the stored reel, compiled.
std::expected<tessal_reel::plan::SharedPlan, std::string> one_splice(const samples::ReelSamples& reel, const Sha256& file,
                                                                     std::uint64_t start, std::uint64_t end) {
    tessal_reel::ContentHash hash{file.bytes};
    auto version = tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), hash, 48'000, 2,
                                                    reel.facts.frames);
    if (!version) return std::unexpected(version.error().debug());
    auto span = tessal_reel::SourceSpan::make(*version, start, end, tessal_reel::span::StereoMapping::stereo(), {});
    if (!span) return std::unexpected(span.error().debug());
    auto label = tessal_reel::SpliceLabel::make("");
    if (!label) return std::unexpected(label.error().debug());
    auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(1), *label, {tessal_reel::Span(*span)});
    if (!splice) return std::unexpected(splice.error().debug());
    auto revision = tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(1),
                                                    {std::move(*splice)});
    if (!revision) return std::unexpected(revision.error().debug());
    auto plan = tessal_reel::compile::compile(*revision, tessal_render::profile::mg204_target());
    if (!plan) return std::unexpected(plan.error().debug());
    return std::move(*plan);
}

// Whether a path from a manifest can name something inside a folder: no
// component may be empty, "." or "..", and it may not be absolute.
bool plain_relative(std::string_view path) {
    // Components are checked left to right. For "a/b", at = 0 yields "a" and at = 2 yields "b";
    // then at becomes 4 and the loop ends. Because the loop runs while at <= size, a trailing "a/"
    // yields an empty last part and is refused, as is "a//b".
    if (path.empty() || path.front() == '/') return false;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

// Samples are served only for this file's hash at 48,000 Hz, two channels and the stored frame
// count. A failed read is reported as Ended at start. Only the values appended by this call, from
// index before on, are checked for being finite.
std::expected<std::uint64_t, SourceError> Provider::read(const tessal_reel::SourceVersion& version, std::uint64_t start,
                                                         std::uint64_t count, std::vector<double>& out) {
    if (version.hash.bytes != file_.bytes) return std::unexpected(SourceError{source_error::Unknown{}});
    if (version.rate != 48'000 || version.channels != 2 || version.frames != samples_.facts.frames)
        return std::unexpected(SourceError{source_error::Mismatch{}});
    const std::size_t before = out.size();
    auto got = samples_.read(start, count, out);
    if (!got) return std::unexpected(SourceError{source_error::Ended{start}});
    for (std::size_t i = before; i < out.size(); ++i)
        if (!std::isfinite(out[i])) return std::unexpected(SourceError{source_error::InvalidSamples{}});
    return *got;
}

PublishFile render_and_publish() {
    return [](const tessal_reel::RenderPlan& plan, tessal_render::sources::SourceProvider& provider,
              const fs::path& path) -> std::expected<tessal_render::receipt::RenderReceipt, std::string> {
        // Nothing sets this token: an extraction cannot be cancelled.
        const tessal_render::output::CancelToken token;
        auto published = tessal_render::output::publish::render_reel_file(plan, provider, path, token, false);
        if (!published) return std::unexpected(published.error().debug());
        return std::move(published->receipt);
    };
}

// Bytes below 0x20 and 0x7f are dropped, and so are two-byte sequences C2 80 to C2 9F; '/' and ':'
// become '-'. Leading dots are then stripped and the result trimmed, with "Card" used if nothing
// is left. For example, "A/B:C" becomes "A-B-C 3f9a0c1d".
std::string base_name(std::string_view label, std::string_view id) {
    std::string cleaned;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto c = static_cast<unsigned char>(label[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080 to U+009F, two bytes in UTF-8.
        if (c == 0xc2 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(label[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        cleaned += (c == '/' || c == ':') ? '-' : static_cast<char>(c);
    }
    std::size_t first = cleaned.find_first_not_of('.');
    cleaned.erase(0, first == std::string::npos ? cleaned.size() : first);
    cleaned = std::string(tessal_platform::utf8::trim(cleaned));
    if (cleaned.empty()) cleaned = "Card";
    cleaned += ' ';
    // The first 8 bytes, unless they end inside a character.
    if (id.size() >= 8 && (id.size() == 8 || (static_cast<unsigned char>(id[8]) & 0xc0) != 0x80))
        cleaned += id.substr(0, 8);
    return cleaned;
}

std::string prefix_of(std::string_view path) {
    std::string_view p = path;
    while (p.ends_with(".wav")) p.remove_suffix(4);
    while (p.ends_with(".WAV")) p.remove_suffix(4);
    std::string out(p);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The checks run in a set order: the samples must open, their digest must equal the recorded one,
// the reel must be undamaged and within the splice cap. Only then is any folder made.
wire::ExtractOutcome extract(const Request& request, const PublishFile& publish) {
    auto opened = samples::ReelSamples::open(request.blob);
    if (!opened) return not_extractable(refusal_text(opened.error()));
    auto& reel = *opened;
    if (reel.file_sha256 != request.recorded) return failed(not_matching, 0);
    // The module's damage leaves a float stereo header over bytes that are no
    // longer the reel's audio: rendering them would publish noise.
    if (tessal_store::returns::change::damage_of(reel.facts) != tessal_store::returns::change::Damage::none)
        return not_extractable(damaged);
    const auto& splices = reel.facts.splices;
    if (splices.size() > most_splices) return not_extractable(too_many_splices);

    // Names are padded with empty strings, or cut, to exactly one per splice.
    auto names = request.names;
    names.resize(splices.size());
    const auto file_names = samples::splice_file_names(request.prefix, names);

    std::error_code ec;
    fs::create_directories(request.returns_folder, ec);
    // is_directory catches a path that exists but is not a folder, which create_directories would
    // not report as an error.
    if (ec || !fs::is_directory(request.returns_folder, ec)) return failed(no_folder, 0);
    const std::string base = base_name(request.label, request.id);
    std::optional<std::string> folder;
    // The loop tries base, then "base 2" up to "base 99". mkdir fails on an existing name, so a
    // third run of the same extraction lands in "base 3" and never reuses a folder.
    for (int n = 1; n <= 99 && !folder; ++n) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        if (::mkdir((request.returns_folder / name).c_str(), 0777) == 0) folder = std::move(name);
    }
    if (!folder) return failed(no_folder, 0);

    Provider provider(reel, reel.file_sha256);
    wire::extract_outcome::Extracted out{text::Detail::lossy(*folder), {}};
    // On failure, published is i, the files written before this splice. It is i + 1 when this file
    // was written but its receipt gave no usable digest.
    for (std::size_t i = 0; i < splices.size(); ++i) {
        auto plan = one_splice(reel, reel.file_sha256, splices[i].start, splices[i].end);
        if (!plan) return failed(plan.error(), i);
        auto receipt = publish(**plan, provider, request.returns_folder / *folder / file_names[i]);
        if (!receipt) return failed(receipt.error(), i);
        auto digest = text::Digest::make(receipt->file_sha256);
        // The file is published under its name whatever its receipt says, so
        // it counts as published.
        if (!digest) return failed(no_digest, i + 1);
        out.files.push_back(
            wire::ExtractedFile{text::Detail::lossy(file_names[i]), cap32(receipt->frames), std::move(*digest)});
    }
    return out;
}

// The answer is NotFound when the comparison, the after id or the later manifest cannot be had. It
// is also NotFound when no row is a slot with this number, with an after blob and not marked
// not_read, or when the row's path is not plainly relative.
wire::ExtractOutcome serve(const tessal_store::snapshots::SnapshotStore& store, const fs::path& returns_folder,
                           std::string_view before, std::string_view after, std::uint8_t slot) {
    namespace change = tessal_store::returns::change;
    namespace card_file = tessal_store::returns::card_file;
    auto made = compared(store, before, after);
    if (!made) return wire::extract_outcome::NotFound{};
    auto id = Sha256::from_hex(after);
    if (!id) return wire::extract_outcome::NotFound{};
    auto later = store.load(*id);
    if (!later) return wire::extract_outcome::NotFound{};

    const change::Row* found = nullptr;
    for (const auto& row : made->rows) {
        const auto* s = std::get_if<card_file::Slot>(&row.kind.kind);
        if (s && s->number() == slot && row.after && row.status != change::RowStatus::not_read) {
            found = &row;
            break;
        }
    }
    if (!found || !plain_relative(found->path)) return wire::extract_outcome::NotFound{};

    // The card label comes from the later snapshot's volume, and the id is the after hex text as
    // given.
    Request request{store.blobs.path_under(*found->after), *found->after, prefix_of(found->path), {}, returns_folder,
                    later->volume.label, std::string(after)};
    // Names are taken from the row's splice explanations in order, and extract pads or cuts them
    // to the stored reel's splice count.
    for (const auto& s : found->explanation.splices) request.names.push_back(s.name);
    return extract(request, render_and_publish());
}

}  // namespace tessal_host::protocol::returns::extract
