#pragma once
// The points an export reports as it goes, and the observer that hears them
// and may stop the export at most of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "morphagene/slot.hpp"
#include "platform/io_error.hpp"

namespace tessal_render::export_ {

class Step {
public:
    enum class Kind : std::uint8_t {
        Staged, Rendered, RenderedReel, Verified, SettingsPatched, Receipted, Published, ParentSynced
    };

    static Step staged() { return Step(Kind::Staged); }
    static Step rendered(tessal_morphagene::slot::Slot slot) { return Step(Kind::Rendered, slot); }
    static Step rendered_reel() { return Step(Kind::RenderedReel); }
    static Step verified() { return Step(Kind::Verified); }
    static Step settings_patched() { return Step(Kind::SettingsPatched); }
    static Step receipted() { return Step(Kind::Receipted); }
    static Step published() { return Step(Kind::Published); }
    static Step parent_synced() { return Step(Kind::ParentSynced); }

    Kind kind() const { return kind_; }
    // The slot of a Rendered step.
    std::optional<tessal_morphagene::slot::Slot> slot() const { return slot_; }
    // "Verified", "Rendered(Slot(7))".
    std::string debug() const;

    bool operator==(const Step&) const = default;

private:
    explicit Step(Kind kind, std::optional<tessal_morphagene::slot::Slot> slot = std::nullopt)
        : kind_(kind), slot_(slot) {}
    Kind kind_;
    std::optional<tessal_morphagene::slot::Slot> slot_;
};

class Steps {
public:
    virtual ~Steps() = default;
    // Told each step reached with the path it concerns. A failure stops the
    // export before publishing; at Published and ParentSynced it only means
    // that the folder does not count as synced. Its content is not looked at.
    virtual std::expected<void, tessal_platform::IoError> reached(const Step& step,
                                                                  const std::filesystem::path& path) = 0;
};

// Accepts every step.
class Unobserved final : public Steps {
public:
    std::expected<void, tessal_platform::IoError> reached(const Step&, const std::filesystem::path&) override {
        return {};
    }
};

}  // namespace tessal_render::export_
