/*
 * Decides which stored blob one side of a comparison row plays, and builds the plan that plays it.
 * `audio_for` follows a row's move to the row it names. `playable` then accepts the blob only when
 * the reel was judged audible, the decoder takes its samples and `whole_reel` can compile it. This
 * way a row's promise of playback and the audition make one check.
 */
#include "host/protocol/returns/playback.hpp"

#include "host/protocol/returns/store.hpp"
#include "reel/compile.hpp"
#include "reel/revision.hpp"
#include "render/profile.hpp"

#include <variant>

namespace tessal_host::protocol::returns::playback {

namespace change = tessal_store::returns::change;
using change::Row;
using tessal_store::returns::reel::Audible;
using tessal_store::snapshots::Sha256;

namespace {

bool slot_file(const Row& row) { return std::holds_alternative<tessal_store::returns::card_file::Slot>(row.kind.kind); }

// Linear search by exact path: the first row with that path is taken, and none when no row has it.
const Row* row_at(std::span<const Row> rows, const std::string& path) {
    for (const auto& r : rows)
        if (r.path == path) return &r;
    return nullptr;
}

// The blob of a side that holds audio to hear and that plays whole. This
// covers what the rows' own judgement says: a file that does not read as a
// reel, has no frames or is damaged holds no audio to hear, nor does one
// whose samples the decoder refuses.
std::optional<Sha256> playable(const std::optional<Sha256>& blob, const std::optional<Audible>& audible) {
    if (!blob || !audible || audible->decoder_refuses || !whole_reel(*audible, *blob)) return std::nullopt;
    return blob;
}

}  // namespace

std::optional<Sha256> audio_for(std::span<const Row> rows, const Row& row, Side side) {
    if (!slot_file(row)) return std::nullopt;
    // The later side follows `moved_to` only when the row itself has no later blob; a row that
    // still holds a file plays its own.
    if (side == Side::after) {
        const Row* play = &row;
        if (!row.after && row.explanation.moved_to) {
            play = row_at(rows, *row.explanation.moved_to);
            if (!play) return std::nullopt;
        }
        return playable(play->after, play->explanation.audible_after);
    }
    const Row* play = &row;
    // The earlier side follows `moved_from` whenever it is set, even when the row has an earlier
    // blob of its own.
    if (row.explanation.moved_from) {
        play = row_at(rows, *row.explanation.moved_from);
        if (!play) return std::nullopt;
    }
    return playable(play->before, play->explanation.audible_before);
}

std::optional<tessal_reel::plan::SharedPlan> whole_reel(const Audible& reel, const Sha256& blob) {
    using namespace tessal_reel;
    std::optional<StereoMapping> mapping;
    // One channel is duplicated to both sides and two play as stereo; any other count leaves
    // `mapping` empty and gives no plan.
    if (reel.channels == 1) mapping = StereoMapping::mono_duplicate();
    if (reel.channels == 2) mapping = StereoMapping::stereo();
    if (!mapping) return std::nullopt;
    // Every id is issued as 1 because the plan holds one reel with one revision and one splice,
    // spanning frames 0 to `frames`. Each `make` and the compile can refuse, and any refusal gives
    // no plan.
    auto version = SourceVersion::make(SourceVersionId::issued(1), ContentHash{blob.bytes}, reel.sample_rate,
                                       reel.channels, reel.frames);
    if (!version) return std::nullopt;
    auto span = SourceSpan::make(*version, 0, reel.frames, *mapping, SpanTreatment{});
    if (!span) return std::nullopt;
    auto label = SpliceLabel::make("");
    if (!label) return std::nullopt;
    auto splice = Splice::make(SpliceId::issued(1), *label, {Span(*span)});
    if (!splice) return std::nullopt;
    auto revision = ReelRevision::make(ReelId::issued(1), RevisionId::issued(1), {*splice});
    if (!revision) return std::nullopt;
    auto plan = compile::compile(*revision, tessal_render::profile::mg204_target());
    if (!plan) return std::nullopt;
    return *plan;
}

std::optional<std::filesystem::path> preview_blob() {
    auto folder = store::folder(store::snapshot_store_variable);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

}  // namespace tessal_host::protocol::returns::playback
