#include "reel/slicing/refusal.hpp"

#include <fmt/format.h>

#include "reel/overload.hpp"

namespace tessal_reel::slicing {

std::string SliceRefusal::debug() const {
    return std::visit(
        Overload{
            [](const EmptyReel&) -> std::string { return "EmptyReel"; },
            [](const UnknownSplice& e) { return fmt::format("UnknownSplice {{ splice: {} }}", e.splice.debug()); },
            [](const RegionOrder& e) {
                return fmt::format("RegionOrder {{ first: {}, last: {} }}", e.first.debug(), e.last.debug());
            },
            [](const RegionOutsideReel& e) {
                return fmt::format("RegionOutsideReel {{ start: {}, end: {}, total: {} }}", e.start, e.end, e.total);
            },
            [](const NoPositions&) -> std::string { return "NoPositions"; },
            [](const PositionOutsideReel& e) {
                return fmt::format("PositionOutsideReel {{ index: {}, frame: {} }}", e.index, e.frame);
            },
            [](const BadSourcePosition& e) {
                return fmt::format("BadSourcePosition {{ splice: {}, span: {}, frame: {} }}", e.splice.debug(),
                                   e.span, e.frame);
            },
            [](const TooFewParts& e) { return fmt::format("TooFewParts {{ parts: {} }}", e.parts); },
            [](const RegionTooShort& e) {
                return fmt::format("RegionTooShort {{ frames: {}, parts: {} }}", e.frames, e.parts);
            },
            [](const InvalidNumber& e) { return fmt::format("InvalidNumber(\"{}\")", e.name); },
            [](const StepShorterThanAFrame&) -> std::string { return "StepShorterThanAFrame"; },
            [](const BoundariesCollide& e) { return fmt::format("BoundariesCollide {{ frame: {} }}", e.frame); },
            [](const CannotPlace& e) { return fmt::format("CannotPlace {{ frame: {} }}", e.frame); },
            [](const NothingNew&) -> std::string { return "NothingNew"; },
            [](const TooManySplices& e) {
                return fmt::format("TooManySplices {{ count: {}, max: {} }}", e.count, e.max);
            },
            [](const TooPrecise&) -> std::string { return "TooPrecise"; },
            [](const StalePreview&) -> std::string { return "StalePreview"; },
            [](const Inconsistent&) -> std::string { return "Inconsistent"; },
            [](const Edit& e) { return fmt::format("Edit({})", e.refusal.debug()); },
        },
        value);
}

}  // namespace tessal_reel::slicing
