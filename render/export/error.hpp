#pragma once
// What can stop an export, in the musician's words. The render's own errors
// appear inside these sentences in their debug form.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "morphagene/settings/issue.hpp"
#include "morphagene/slot.hpp"
#include "platform/io_error.hpp"
#include "platform/sys_error.hpp"
#include "render/error.hpp"
#include "render/export/steps.hpp"

namespace tessal_render::export_ {

using tessal_morphagene::slot::Slot;
using tessal_platform::IoKind;

namespace export_error {
// The destination cannot take the export.
struct Destination {
    RenderError error;
    bool operator==(const Destination&) const = default;
};
struct SlotRender {
    Slot slot;
    RenderError error;
    bool operator==(const SlotRender&) const = default;
};
struct ReelRender {
    RenderError error;
    bool operator==(const ReelRender&) const = default;
};
struct DuplicateSlot {
    Slot slot;
    bool operator==(const DuplicateSlot&) const = default;
};
struct NothingToExport {
    bool operator==(const NothingToExport&) const = default;
};
struct SettingsRefused {
    std::vector<tessal_morphagene::settings::issue::Issue> issues;
    bool operator==(const SettingsRefused&) const = default;
};
// A file that does not read back as it was written, or is missing.
struct ReadbackMismatch {
    std::string name;
    bool operator==(const ReadbackMismatch&) const = default;
};
// A name in the output folder that the export did not put there.
struct StrayFile {
    std::string name;
    bool operator==(const StrayFile&) const = default;
};
struct Io {
    IoKind kind;
    IoStage stage;
    bool operator==(const Io&) const = default;
};
// The progress observer refused this step.
struct Stopped {
    Step step;
    bool operator==(const Stopped&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
}  // namespace export_error

struct ExportError {
    std::variant<export_error::Destination, export_error::SlotRender, export_error::ReelRender,
                 export_error::DuplicateSlot, export_error::NothingToExport, export_error::SettingsRefused,
                 export_error::ReadbackMismatch, export_error::StrayFile, export_error::Io, export_error::Stopped,
                 export_error::Cancelled>
        value;

    template <typename V>
        requires std::is_constructible_v<decltype(value), V>
    ExportError(V v) : value(std::move(v)) {}

    bool operator==(const ExportError&) const = default;
    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <typename V>
    const V* as() const { return std::get_if<V>(&value); }

    // "slot 7 could not be rendered: Capacity.",
    // "A file step failed (Create, AlreadyExists).",
    // "The export stopped at Rendered(Slot(12))."
    std::string text() const;
};

// The export error of a failed system call at `stage`: its kind is kept, its
// own text dropped.
ExportError io_error(IoStage stage, const tessal_platform::SysError& error);

}  // namespace tessal_render::export_
