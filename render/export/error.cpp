/*
 * Turns each export error into one sentence for the musician by visiting its variant. Render
 * errors and steps appear in their debug form, slots in their text form, and IO stage and kind by
 * their debug names. io_error narrows a failed system call to its IO kind and the stage where it
 * happened.
 */
#include "render/export/error.hpp"

#include <fmt/format.h>

namespace tessal_render::export_ {

std::string ExportError::text() const {
    using namespace export_error;
    struct Visitor {
        std::string operator()(const Destination& e) const {
            return fmt::format("The folder cannot be made there: {}.", e.error.debug());
        }
        std::string operator()(const SlotRender& e) const {
            return fmt::format("{} could not be rendered: {}.", e.slot.text(), e.error.debug());
        }
        std::string operator()(const ReelRender& e) const {
            return fmt::format("The reel could not be rendered: {}.", e.error.debug());
        }
        std::string operator()(const DuplicateSlot& e) const { return fmt::format("{} is named twice.", e.slot.text()); }
        std::string operator()(const NothingToExport&) const { return "There is nothing to export."; }
        std::string operator()(const SettingsRefused& e) const {
            // Only the number of issues is given, printed as is, so a single issue reads "1
            // problems".
            return fmt::format("The settings profile does not apply: {} problems.", e.issues.size());
        }
        std::string operator()(const ReadbackMismatch& e) const {
            return fmt::format("{} did not read back as rendered.", e.name);
        }
        std::string operator()(const StrayFile& e) const {
            return fmt::format("{} is not a file of this export.", e.name);
        }
        std::string operator()(const Io& e) const {
            // The stage is printed before the kind, although Io stores the kind first.
            return fmt::format("A file step failed ({}, {}).", error::debug(e.stage), tessal_platform::debug(e.kind));
        }
        std::string operator()(const Stopped& e) const { return fmt::format("The export stopped at {}.", e.step.debug()); }
        std::string operator()(const Cancelled&) const { return "The export was cancelled."; }
    };
    // The visitor must have one overload per alternative of value, or std::visit does not compile.
    return std::visit(Visitor{}, value);
}

ExportError io_error(IoStage stage, const tessal_platform::SysError& error) {
    // The errno code is mapped to an IoKind and the system error's message is dropped, so two
    // failures with the same code at the same stage compare equal.
    return export_error::Io{tessal_platform::io_kind_of_errno(error.code), stage};
}

}  // namespace tessal_render::export_
