/*
 * Gives each export step a readable name for logs, and for a Rendered step adds its slot's own
 * debug text, or "?" when no slot is held.
 */
#include "render/export/steps.hpp"

#include <fmt/format.h>

namespace tessal_render::export_ {

std::string Step::debug() const {
    switch (kind_) {
    case Kind::Staged: return "Staged";
    case Kind::Rendered: return fmt::format("Rendered({})", slot_ ? slot_->debug() : std::string("?"));
    case Kind::RenderedReel: return "RenderedReel";
    case Kind::Verified: return "Verified";
    case Kind::SettingsPatched: return "SettingsPatched";
    case Kind::Receipted: return "Receipted";
    case Kind::Published: return "Published";
    case Kind::ParentSynced: return "ParentSynced";
    }
    // This line is reached only when kind_ holds a value outside the listed kinds. Such a value
    // then reads as the last kind.
    return "ParentSynced";
}

}  // namespace tessal_render::export_
