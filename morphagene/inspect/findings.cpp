#include "morphagene/inspect/findings.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace tessal_morphagene::inspect::findings {

namespace report_ns = report;

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

constexpr std::array<std::string_view, std::variant_size_v<Finding>> kind_names = {
    "BeyondRiffEnd",       "RiffSizeBeyondFile", "ChunkCrossesRiffEnd", "ChunkCut",
    "PadByteMissing",      "TrailingBytes",      "UnreadableChunkId",   "TooManyChunks",
    "ChunkTooLarge",       "DuplicateChunk",     "NoFormat",            "FormatTooShort",
    "FormatMismatch",      "ExtensibleTooShort", "NoData",              "ZeroBlockAlign",
    "PartialFrame",        "FactTooShort",       "FactMismatch",        "CueTooShort",
    "CueSizeUneven",       "CueCountMismatch",   "TooManyCuePoints",    "CuePositionMismatch",
    "CueNotInData",        "DuplicateCueId",     "SharedMarkerFrame",   "MarkersOutOfOrder",
    "MarkerPastEnd",       "LabelWithoutCue",    "ListEntryCut",        "TooManyListEntries",
    "TooManyLabels",       "LabelTruncated",     "FindingsDropped",
};

}  // namespace

std::string Refusal::debug() const {
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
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

std::string_view kind_name(const Finding& finding) { return kind_names[finding.index()]; }

void Collector::push(Finding finding) {
    if (findings_.size() < limit_) {
        findings_.push_back(std::move(finding));
        return;
    }
    if (dropped_ != std::numeric_limits<std::uint64_t>::max()) ++dropped_;
}

}  // namespace tessal_morphagene::inspect::findings
