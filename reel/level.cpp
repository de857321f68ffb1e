/*
 * Sets a splice's gain by rebuilding each source span with the new gain and its other fields
 * unchanged. Silence spans, the identifier and the label are kept.
 */
#include "reel/level.hpp"

#include <algorithm>

namespace tessal_reel::level {

std::expected<Splice, EditRefusal> with_gain(const Splice& splice, std::int32_t hundredths_db) {
    if (std::none_of(splice.spans.begin(), splice.spans.end(), [](const Span& s) { return s.is_source(); }))
        return std::unexpected(EditRefusal::NoSourceAudio{splice.id});
    std::vector<Span> spans;
    spans.reserve(splice.spans.size());
    for (const auto& span : splice.spans) {
        const auto* s = span.source();
        if (!s) {
            spans.push_back(span);
            continue;
        }
        SpanTreatment treatment = s->treatment();
        treatment.gain = hundredths_db;
        // The span is rebuilt through the checked constructor, so any refusal it gives surfaces as
        // an EditRefusal and fails the whole edit.
        auto remade = SourceSpan::make(s->version(), s->start(), s->end(), s->mapping(), treatment);
        if (!remade) return std::unexpected(EditRefusal(remade.error()));
        spans.push_back(*remade);
    }
    return Splice{splice.id, splice.label, std::move(spans)};
}

}  // namespace tessal_reel::level
