#pragma once
// Which reels a card held as one stored snapshot saw it: one entry per slot
// file, in slot order, with what the file holds (a reel with its frames, its
// splices, those the module keeps and the damage it did; the reason it is no
// reel; or the note that the snapshot listed it without reading it).
#include "store/returns/change.hpp"
#include "store/snapshots/blobs.hpp"
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessal_store::returns::reference {

// Splices that start at or past this frame are beyond what the module plays.
inline constexpr std::uint64_t module_frames = 8'388'608;

struct Reel {
    std::uint64_t frames = 0;
    std::uint64_t splices = 0;
    std::uint64_t kept_splices = 0;  // those that start before `module_frames`
    change::Damage damage = change::Damage::none;
    bool operator==(const Reel&) const = default;
};
struct Unreadable {
    reel::ReelUnreadable reason;
    bool operator==(const Unreadable&) const = default;
};
struct NotRead {
    bool operator==(const NotRead&) const = default;
};

struct ReferenceReel {
    std::string name;  // the path as recorded
    std::variant<Reel, Unreadable, NotRead> holds;
    std::uint8_t slot = 0;  // 1 to 32
    bool operator==(const ReferenceReel&) const = default;
};

// Every slot file of the manifest, sorted by slot, then by name (bytes);
// each distinct blob read once.
std::vector<ReferenceReel> reference(const snapshots::Manifest& manifest, const snapshots::blobs::BlobStore& blobs);

}  // namespace tessal_store::returns::reference
