#pragma once
// The reasons a capture gives for a partial snapshot, each kind of problem
// reported at most once per file (or once per volume): a reason whose code
// and key were noted before is dropped.
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessal_card::snapshot::capture {

namespace code {
inline constexpr std::uint8_t changed = 0;
inline constexpr std::uint8_t appeared = 1;
inline constexpr std::uint8_t vanished = 2;
inline constexpr std::uint8_t volume_lost = 3;
inline constexpr std::uint8_t volume_limit = 4;
inline constexpr std::uint8_t volume_changed = 5;
inline constexpr std::uint8_t unreadable = 6;
}  // namespace code

class Notes {
public:
    explicit Notes(std::vector<tessal_store::snapshots::PartialReason>& reasons) : reasons_(reasons) {}

    // Appends the reason unless (code, key) was noted before.
    void note(std::uint8_t code, std::string key, tessal_store::snapshots::PartialReason reason) {
        if (!seen_.emplace(code, std::move(key)).second) return;
        reasons_.push_back(std::move(reason));
    }

    void changed(const std::string& path) {
        note(code::changed, path, tessal_store::snapshots::manifest::reason::ChangedDuringCapture{path});
    }
    void appeared(const std::string& path) {
        note(code::appeared, path, tessal_store::snapshots::manifest::reason::AppearedDuringCapture{path});
    }
    void vanished(const std::string& path) {
        note(code::vanished, path, tessal_store::snapshots::manifest::reason::VanishedDuringCapture{path});
    }
    void unreadable(const std::string& path, std::string error) {
        note(code::unreadable, path, tessal_store::snapshots::manifest::reason::Unreadable{path, std::move(error)});
    }

private:
    std::vector<tessal_store::snapshots::PartialReason>& reasons_;
    std::set<std::pair<std::uint8_t, std::string>> seen_;
};

}  // namespace tessal_card::snapshot::capture
