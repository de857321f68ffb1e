/*
 * Produces the debug text of render errors. The free debug functions name each enumerator, and
 * RenderError::debug visits the variant to print each alternative's name along with its fields or
 * its nested error's own debug form, formatted with fmt.
 */
#include "render/error.hpp"

#include <fmt/format.h>

namespace tessal_render::error {

// Any value other than Gain, including one outside the enum, shows as "Conversion".
std::string_view debug(OverCause cause) { return cause == OverCause::Gain ? "Gain" : "Conversion"; }

std::string_view debug(IoStage stage) {
    switch (stage) {
    case IoStage::Create: return "Create";
    case IoStage::Write: return "Write";
    case IoStage::Readback: return "Readback";
    case IoStage::Source: return "Source";
    case IoStage::Publish: return "Publish";
    case IoStage::RemovePartial: return "RemovePartial";
    }
    // A value outside the listed enumerators falls through the switch and shows as
    // "RemovePartial".
    return "RemovePartial";
}

std::string_view debug(NotUnchangedReason reason) {
    switch (reason) {
    case NotUnchangedReason::NotOneSourceRun: return "NotOneSourceRun";
    case NotUnchangedReason::PartOfSource: return "PartOfSource";
    case NotUnchangedReason::Converted: return "Converted";
    case NotUnchangedReason::Remapped: return "Remapped";
    case NotUnchangedReason::Transformed: return "Transformed";
    }
    // A value outside the listed enumerators falls through the switch and shows as "Transformed".
    return "Transformed";
}

std::string RenderError::debug() const {
    using namespace render_error;
    // std::visit needs an overload for every alternative, so adding an alternative to the variant
    // without adding a matching operator() here stops the build.
    struct Visitor {
        std::string operator()(const TargetMismatch&) const { return "TargetMismatch"; }
        std::string operator()(const Capacity&) const { return "Capacity"; }
        std::string operator()(const Source& e) const { return fmt::format("Source({})", e.error.debug()); }
        std::string operator()(const Conversion&) const { return "Conversion"; }
        std::string operator()(const Geometry& e) const {
            // Doubled braces are literal braces in fmt, so run 0, expected 47999 and produced
            // 48000 print as "Geometry { run: 0, expected: 47999, produced: 48000 }".
            return fmt::format("Geometry {{ run: {}, expected: {}, produced: {} }}", e.run, e.expected, e.produced);
        }
        std::string operator()(const SampleOverflow& e) const {
            return fmt::format("SampleOverflow {{ frame: {}, channel: {} }}", e.frame, e.channel);
        }
        std::string operator()(const NewOver& e) const {
            // The sample value goes through float_text, so 2.0f prints as "2.0".
            return fmt::format("NewOver {{ frame: {}, channel: {}, cause: {}, value: {} }}", e.frame, e.channel,
                               error::debug(e.cause), float_text(e.value));
        }
        std::string operator()(const Markers& e) const { return fmt::format("Markers({})", e.refusal.debug()); }
        std::string operator()(const Write& e) const { return fmt::format("Write({})", e.error.debug()); }
        std::string operator()(const Verify& e) const { return fmt::format("Verify({})", e.failure.debug()); }
        std::string operator()(const NotUnchanged& e) const {
            return fmt::format("NotUnchanged({})", error::debug(e.reason));
        }
        std::string operator()(const Passthrough& e) const {
            return fmt::format("Passthrough({})", e.refusal.debug());
        }
        std::string operator()(const Copy& e) const { return fmt::format("Copy({})", e.error.debug()); }
        std::string operator()(const DestinationExists&) const { return "DestinationExists"; }
        std::string operator()(const OutsideDataVolume&) const { return "OutsideDataVolume"; }
        std::string operator()(const DestinationInvalid&) const { return "DestinationInvalid"; }
        std::string operator()(const Io& e) const {
            // The stage is named by error::debug and the I/O kind by tessal_platform::debug.
            return fmt::format("Io {{ stage: {}, kind: {} }}", error::debug(e.stage),
                               tessal_platform::debug(e.kind));
        }
        std::string operator()(const Cancelled&) const { return "Cancelled"; }
        std::string operator()(const Failed&) const { return "Failed"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace tessal_render::error
