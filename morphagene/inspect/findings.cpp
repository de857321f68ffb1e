/*
 * Builds the debug text for refusals and findings, and applies the collector's limit. Each finding
 * kind has its own debug_of overload; debug() picks one through std::visit, so a kind added to
 * Finding without an overload does not compile. Refusal::debug chooses its text with an
 * if-constexpr chain over the alternative's type. Collector::push stores findings until its limit
 * is reached and after that only counts them.
 */
#include "morphagene/inspect/findings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>

namespace tessal_morphagene::inspect::findings {

namespace report_ns = report;

namespace {

// Only a double quote and a backslash get a backslash before them; newlines and other control
// characters pass through unchanged. For example, a"b becomes "a\"b".
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string debug_of(const finding::BeyondRiffEnd& f) {
    // In fmt, doubled braces print one literal brace, so this prints text such as BeyondRiffEnd {
    // declared_end: 100, file_length: 80 }.
    return fmt::format("BeyondRiffEnd {{ declared_end: {}, file_length: {} }}",
                       f.declared_end, f.file_length);
}
std::string debug_of(const finding::RiffSizeBeyondFile& f) {
    return fmt::format("RiffSizeBeyondFile {{ declared_end: {}, file_length: {} }}",
                       f.declared_end, f.file_length);
}
std::string debug_of(const finding::ChunkCrossesRiffEnd& f) {
    // The id is printed through FourCc's own debug form rather than as text, so ids holding
    // unprintable bytes still print.
    return fmt::format("ChunkCrossesRiffEnd {{ id: {}, offset: {} }}", f.id.debug(), f.offset);
}
std::string debug_of(const finding::ChunkCut& f) {
    return fmt::format("ChunkCut {{ id: {}, size: {}, offset: {}, present: {} }}",
                       f.id.debug(), f.size, f.offset, f.present);
}
std::string debug_of(const finding::PadByteMissing& f) {
    return fmt::format("PadByteMissing {{ id: {}, offset: {} }}", f.id.debug(), f.offset);
}
std::string debug_of(const finding::TrailingBytes& f) {
    return fmt::format("TrailingBytes {{ offset: {}, remaining: {} }}", f.offset, f.remaining);
}
std::string debug_of(const finding::UnreadableChunkId& f) {
    return fmt::format("UnreadableChunkId {{ id: {}, offset: {}, remaining: {} }}",
                       f.id.debug(), f.offset, f.remaining);
}
std::string debug_of(const finding::TooManyChunks& f) {
    return fmt::format("TooManyChunks {{ limit: {}, offset: {} }}", f.limit, f.offset);
}
std::string debug_of(const finding::ChunkTooLarge& f) {
    return fmt::format("ChunkTooLarge {{ id: {}, size: {}, limit: {}, offset: {} }}",
                       f.id.debug(), f.size, f.limit, f.offset);
}
std::string debug_of(const finding::DuplicateChunk& f) {
    return fmt::format("DuplicateChunk {{ id: {}, offset: {}, first_offset: {} }}",
                       f.id.debug(), f.offset, f.first_offset);
}
// Kinds without fields print their name alone, with no braces.
std::string debug_of(const finding::NoFormat&) { return "NoFormat"; }
std::string debug_of(const finding::FormatTooShort& f) {
    return fmt::format("FormatTooShort {{ length: {} }}", f.length);
}
std::string debug_of(const finding::FormatMismatch& f) {
    // field is the only string among the finding fields and is quoted, so its output reads like
    // field: "x", expected: 2, actual: 1.
    return fmt::format("FormatMismatch {{ field: {}, expected: {}, actual: {} }}",
                       debug_quoted(f.field), f.expected, f.actual);
}
std::string debug_of(const finding::ExtensibleTooShort& f) {
    return fmt::format("ExtensibleTooShort {{ length: {} }}", f.length);
}
std::string debug_of(const finding::NoData&) { return "NoData"; }
std::string debug_of(const finding::ZeroBlockAlign&) { return "ZeroBlockAlign"; }
std::string debug_of(const finding::PartialFrame& f) {
    return fmt::format("PartialFrame {{ remainder: {} }}", f.remainder);
}
std::string debug_of(const finding::FactTooShort& f) {
    return fmt::format("FactTooShort {{ length: {} }}", f.length);
}
std::string debug_of(const finding::FactMismatch& f) {
    return fmt::format("FactMismatch {{ fact_frames: {}, frames: {} }}", f.fact_frames, f.frames);
}
std::string debug_of(const finding::CueTooShort& f) {
    return fmt::format("CueTooShort {{ length: {} }}", f.length);
}
std::string debug_of(const finding::CueSizeUneven& f) {
    return fmt::format("CueSizeUneven {{ size: {}, remainder: {} }}", f.size, f.remainder);
}
std::string debug_of(const finding::CueCountMismatch& f) {
    return fmt::format("CueCountMismatch {{ declared: {}, fits: {} }}", f.declared, f.fits);
}
std::string debug_of(const finding::TooManyCuePoints& f) {
    return fmt::format("TooManyCuePoints {{ declared: {}, limit: {} }}", f.declared, f.limit);
}
std::string debug_of(const finding::CuePositionMismatch& f) {
    return fmt::format("CuePositionMismatch {{ id: {}, position: {}, sample_offset: {} }}",
                       f.id, f.position, f.sample_offset);
}
std::string debug_of(const finding::CueNotInData& f) {
    return fmt::format("CueNotInData {{ id: {} }}", f.id);
}
std::string debug_of(const finding::DuplicateCueId& f) {
    return fmt::format("DuplicateCueId {{ id: {} }}", f.id);
}
std::string debug_of(const finding::SharedMarkerFrame& f) {
    // fmt::join from fmt/ranges.h renders the ids as a bracketed list, such as [3, 7], or [] when
    // there are none.
    return fmt::format("SharedMarkerFrame {{ frame: {}, ids: {} }}",
                       f.frame, fmt::format("[{}]", fmt::join(f.ids, ", ")));
}
std::string debug_of(const finding::MarkersOutOfOrder&) { return "MarkersOutOfOrder"; }
std::string debug_of(const finding::MarkerPastEnd& f) {
    return fmt::format("MarkerPastEnd {{ id: {}, frame: {}, frames: {} }}", f.id, f.frame, f.frames);
}
std::string debug_of(const finding::LabelWithoutCue& f) {
    return fmt::format("LabelWithoutCue {{ cue_id: {} }}", f.cue_id);
}
std::string debug_of(const finding::ListEntryCut& f) {
    return fmt::format("ListEntryCut {{ offset: {}, position: {} }}", f.offset, f.position);
}
std::string debug_of(const finding::TooManyListEntries& f) {
    return fmt::format("TooManyListEntries {{ limit: {}, offset: {} }}", f.limit, f.offset);
}
std::string debug_of(const finding::TooManyLabels& f) {
    return fmt::format("TooManyLabels {{ limit: {} }}", f.limit);
}
std::string debug_of(const finding::LabelTruncated& f) {
    return fmt::format("LabelTruncated {{ cue_id: {}, limit: {}, offset: {}, length: {} }}",
                       f.cue_id, f.limit, f.offset, f.length);
}
std::string debug_of(const finding::FindingsDropped& f) {
    return fmt::format("FindingsDropped {{ limit: {}, dropped: {} }}", f.limit, f.dropped);
}

}  // namespace

std::string Refusal::debug() const {
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            // decay_t strips const and reference from the visited alternative so that is_same
            // compares the bare types.
            if constexpr (std::is_same_v<T, refusal::TooShort>)
                return fmt::format("TooShort {{ length: {} }}", r.length);
            else if constexpr (std::is_same_v<T, refusal::NotRiff>)
                return fmt::format("NotRiff {{ id: {} }}", r.id.debug());
            else if constexpr (std::is_same_v<T, refusal::UnsupportedContainer>)
                return fmt::format("UnsupportedContainer {{ id: {} }}", r.id.debug());
            else if constexpr (std::is_same_v<T, refusal::NotWave>)
                return fmt::format("NotWave {{ form: {} }}", r.form.debug());
            else
                return fmt::format("Io {{ offset: {}, message: {} }}", r.offset, debug_quoted(r.message));
        },
        value);
}

std::string debug(const Finding& finding) {
    // std::visit calls the debug_of overload that matches the alternative the variant holds.
    return std::visit([](const auto& f) { return debug_of(f); }, finding);
}

void Collector::push(Finding finding) {
    // With a limit of 0, nothing is stored and every push is only counted.
    if (findings_.size() < limit_) {
        findings_.push_back(std::move(finding));
        return;
    }
    // The count stops at the largest uint64 value rather than wrapping back to zero.
    if (dropped_ != std::numeric_limits<std::uint64_t>::max()) ++dropped_;
}

}  // namespace tessal_morphagene::inspect::findings
