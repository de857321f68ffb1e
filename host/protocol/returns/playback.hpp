#pragma once
// Which stored blob one side of a comparison row plays, for the audition of
// returned reels; the plan that plays it; and where the snapshot store lies
// for that preview.
#include "reel/plan.hpp"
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
// A side plays only when its file holds audio to hear, in samples the decoder
// takes, and `whole_reel` makes a plan of it: the one judgement behind a row's
// promise and the audition.
std::optional<tessal_store::snapshots::Sha256> audio_for(std::span<const tessal_store::returns::change::Row> rows,
                                                         const tessal_store::returns::change::Row& row, Side side);

// The reel `blob` played whole as one splice, compiled for the module; none
// when such a plan cannot be made of it (a channel count other than 1 or 2,
// no sample rate, or more frames than the module's limit once converted).
std::optional<tessal_reel::plan::SharedPlan> whole_reel(const tessal_store::returns::reel::Audible& reel,
                                                        const tessal_store::snapshots::Sha256& blob);

// TESSAL_SNAPSHOT_STORE when it is set, not empty and not on a volume.
std::optional<std::filesystem::path> preview_blob();

}  // namespace tessal_host::protocol::returns::playback
