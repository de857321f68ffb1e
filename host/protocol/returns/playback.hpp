#pragma once
// Which stored blob one side of a comparison row plays, for the audition of
// returned reels; and where the snapshot store lies for that preview.
#include "store/returns/change.hpp"

#include <filesystem>
#include <optional>
#include <span>

namespace tessal_host::protocol::returns::playback {

// The earlier or the later version of a row.
using tessal_store::returns::change::Side;

// The blob to play for `row` (one of `rows`) on `side`, or none. A reel that
// moved is heard where it was: the earlier side of the row it moved to plays
// the row it came from, the later side of the row it left plays where it went.
// A damaged reel does not play, whether the damage is new or was on both cards.
std::optional<tessal_store::snapshots::Sha256> audio_for(std::span<const tessal_store::returns::change::Row> rows,
                                                         const tessal_store::returns::change::Row& row, Side side);

// TESSAL_SNAPSHOT_STORE when it is set, not empty and not on a volume.
std::optional<std::filesystem::path> preview_blob();

}  // namespace tessal_host::protocol::returns::playback
