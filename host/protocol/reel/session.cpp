/*
 * Keeps the one edited reel of a document together with its shelf of other reels, its sources and
 * its audition state, and numbers each session from a hash of clock, process id and a call count.
 * Every change of the current revision ends in `commit`, which drops the caches tied to the old
 * revision (display plan, held preview, sample-peak work, unused waveforms). It then compiles the
 * reel under the device limits, and either hands the plan with the current source factory to
 * `stage` or records why nothing was staged. `made` and `replace` build or swap the whole state
 * and call `commit` last. `replace` calls `rebind_sources` before that, so the staged plan goes
 * out with the new document's factory.
 */
#include "host/protocol/reel/session.hpp"

#include "host/protocol/audition/domain.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "render/profile.hpp"
#include "store/sources/splices.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <limits>
#include <set>

#include <unistd.h>

namespace tessal_host::protocol::reel::session {

namespace {

using tessal_reel::CompileRefusal;
using wire::cap32;

// The result of `make` is dereferenced unchecked: the digest's hex form always meets the `Digest`
// rule.
text::Digest hex_digest(const tessal_reel::plan::Digest& bytes) {
    // Every SHA-256 writes as 64 lowercase hexadecimal digits.
    return *text::Digest::make(tessal_platform::to_hex(bytes));
}

}  // namespace

// Lays out 28 bytes little-endian: 16 of nanoseconds, 4 of pid, 8 of count. It takes SHA-256 of
// them and reads the first four digest bytes as a little-endian 32-bit number.
std::uint32_t session_number_of(unsigned __int128 nanoseconds, std::uint32_t pid, std::uint64_t count) {
    std::array<std::uint8_t, 28> bytes{};
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(nanoseconds >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[20 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    const auto digest = tessal_platform::sha256(bytes);
    // digest[0] is the lowest byte of the result, digest[3] the highest.
    const std::uint32_t number = static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
                                 static_cast<std::uint32_t>(digest[2]) << 16 |
                                 static_cast<std::uint32_t>(digest[3]) << 24;
    // 0 is not a session number, so a zero hash prefix maps to 1; the result is always nonzero.
    return number == 0 ? 1 : number;
}

// Each call takes its own count from the process-wide atomic, so two calls in the same nanosecond
// still hash different bytes, even from different threads.
std::uint32_t fresh_session_number() {
    static std::atomic<std::uint64_t> calls{0};
    const std::uint64_t count = calls.fetch_add(1);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned __int128 nanoseconds = 0;
    // A clock before the epoch leaves nanoseconds at 0; the count and pid still vary the hash.
    if (now.tv_sec >= 0)
        nanoseconds = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<unsigned>(now.tv_nsec);
    return session_number_of(nanoseconds, static_cast<std::uint32_t>(::getpid()), count);
}

// Reel id 1 and revision id 1 with no splices, under the device target profile. `made`, `replace`
// and `Reels::empty` all start from this.
Arrangement empty_arrangement() {
    auto revision = tessal_reel::ReelRevision::make(ReelId::issued(1), RevisionId::issued(1), {});
    // An empty reel is always a revision and always a valid start.
    return *Arrangement::make(std::move(*revision), tessal_render::profile::mg204_target());
}

text::Label display_name(std::string_view text) {
    // The source store's label rule is this one; its result always passes.
    return *text::Label::make(tessal_store::sources::label_from_name(text));
}

// `number` stays 0 and the shelf empty here; `made` or `replace` fills them. The display profile
// is the device target with limits lifted, so display plans compile past the device's limits.
ReelSession::ReelSession(Arrangement first, Stage stage_to, StageSources stage_sources_to)
    : arrangement(std::move(first)),
      display_profile(tessal_render::profile::mg204_target().unbounded()),
      factory(std::make_shared<audition::stage::FileSourceFactory>()),
      stage(std::move(stage_to)),
      stage_sources(std::move(stage_sources_to)) {}

// The shelf gets one unnamed entry for reel 1 whose arrangement is absent, because the session
// itself holds the current reel's arrangement.
ReelSession ReelSession::made(Stage stage, StageSources stage_sources) {
    ReelSession s(empty_arrangement(), std::move(stage), std::move(stage_sources));
    s.number = fresh_session_number();
    s.shelf.reels.push_back(shelf::Shelved{std::nullopt, std::nullopt, s.arrangement.current().reel()});
    // With reel id 1 this makes next 2, the value `pristine_starter` expects.
    s.shelf.next = shelf::saturating_next(s.arrangement.current().reel().get());
    // An empty reel compiles to an EmptyReel refusal, so the first session stages nothing and
    // reports Empty.
    s.commit();
    return s;
}

ReelSession ReelSession::from_environment() {
    return made(audition::stage_revision, suggest::stage_session);
}

// `cap32` narrows the 64-bit reel and revision ids to the wire's 32 bits.
wire::RevisionRef ReelSession::at() const {
    const auto& current = arrangement.current();
    return {number, cap32(current.reel().get()), cap32(current.revision().get())};
}

// The first handed reel becomes current: its arrangement moves into the session and its shelf
// entry keeps only name and id. Every later reel keeps its arrangement on the shelf. The removed
// list starts empty because the shelf is built fresh.
void ReelSession::replace(std::uint32_t new_number, SourceRegistry new_registry, shelf::Reels reels) {
    std::optional<std::string> first_name;
    if (reels.reels.empty()) {
        arrangement = empty_arrangement();
    } else {
        arrangement = std::move(reels.reels.front().first);
        first_name = std::move(reels.reels.front().second);
    }
    shelf::Shelf next_shelf;
    const ReelId current_id = arrangement.current().reel();
    next_shelf.reels.push_back(shelf::Shelved{std::move(first_name), std::nullopt, current_id});
    // next is the largest of the handed next and each reel id plus one. For example, ids 1, 7 and
    // 3 with next 4 give max(4, 2, 8, 4) = 8.
    std::uint64_t next = std::max(reels.next, shelf::saturating_next(current_id.get()));
    for (std::size_t i = 1; i < reels.reels.size(); ++i) {
        auto& [other, name] = reels.reels[i];
        const ReelId id = other.current().reel();
        next = std::max(next, shelf::saturating_next(id.get()));
        next_shelf.reels.push_back(shelf::Shelved{std::move(name), std::move(other), id});
    }
    next_shelf.next = next;
    number = new_number;
    registry = std::move(new_registry);
    shelf = std::move(next_shelf);
    peaks = PeakStore();
    preview_counter = 0;
    waiting = false;
    // The factory must be rebuilt from the new registry before `commit` stages, or the plan would
    // go out with the old document's sources.
    rebind_sources();
    // The commit also clears the display cache and any held preview of the old document.
    commit();
}

// The current arrangement is stored back into its own entry before the edited one takes its place.
// The new entry holds none, so it is the only current one.
void ReelSession::insert_edited(std::size_t position, ReelId id, std::optional<std::string> name, Arrangement edited) {
    const std::size_t current = shelf.current();
    shelf.reels[current].arrangement = std::move(arrangement);
    arrangement = std::move(edited);
    // The position is clamped, so 40 on a one-reel shelf appends at index 1.
    const std::size_t at_place = std::min(position, shelf.reels.size());
    shelf.reels.insert(shelf.reels.begin() + static_cast<std::ptrdiff_t>(at_place),
                       shelf::Shelved{std::move(name), std::nullopt, id});
    commit();
}

// True only while every field still matches what `made` leaves: one unnamed reel 1 at revision 1,
// next 2, nothing removed, no sources, no splices and no undo or redo step.
bool ReelSession::pristine_starter() const {
    const auto& current = arrangement.current();
    return shelf.reels.size() == 1 && shelf.next == 2 && shelf.removed.empty() && current.reel().get() == 1 &&
           current.revision().get() == 1 && registry.source_count() == 0 && current.splices().empty() &&
           arrangement.undo_count() == 0 && arrangement.redo_count() == 0 && !shelf.reels.front().name;
}

SharedPlan ReelSession::display_plan() {
    const RevisionId current = arrangement.current().revision();
    // A failed compile is cached as a null plan, so the same revision is not compiled again;
    // `commit` clears the cache.
    if (display_cache && display_cache->first == current) return display_cache->second;
    auto plan = tessal_reel::compile::compile(arrangement.current(), display_profile);
    display_cache.emplace(current, plan ? *plan : nullptr);
    return display_cache->second;
}

wire::ReelSummary ReelSession::summary() {
    // Frames come from the limit-lifted display plan, so an over-limit reel still reports its
    // length; a reel that does not compile reports 0.
    const SharedPlan plan = display_plan();
    const auto& profile = arrangement.profile();
    return wire::ReelSummary{
        at(),
        cap32(arrangement.current().splices().size()),
        plan ? cap32(plan->frames()) : 0,
        audition,
        cap32(arrangement.undo_count()),
        cap32(arrangement.redo_count()),
        profile.max_splices,
        cap32(profile.max_frames),
        cap32(registry.source_count()),
    };
}

void ReelSession::commit() {
    // Each of these caches belongs to the previous revision and would be stale after any change.
    display_cache.reset();
    held_preview.reset();
    sample_peaks.cancel(std::nullopt);
    const auto& current = arrangement.current();
    std::set<tessal_reel::SourceVersionId> used;
    // Collects the source versions the spans still use; waveforms of every other version are
    // pruned.
    for (const auto& splice : current.splices())
        for (const auto& span : splice.spans)
            if (const auto* source = span.source()) used.insert(source->version().id);
    peaks.prune(used);
    // Cleared before compiling, so a refused compile leaves nothing staged.
    staged.reset();
    // Compiled under the arrangement's own profile, the device limits, unlike `display_plan`.
    auto plan = tessal_reel::compile::compile(current, arrangement.profile());
    if (!plan) {
        // Any refusal other than an empty reel is reported as OverLimit.
        if (plan.error().is<CompileRefusal::EmptyReel>())
            audition = wire::audition_state::Empty{};
        else
            audition = wire::audition_state::OverLimit{};
        return;
    }
    wire::audition_state::Staged digests{hex_digest((*plan)->plan_digest()), hex_digest((*plan)->audio_digest())};
    // The audition callback receives the plan with the current factory and the capped reel and
    // revision ids; `staged` keeps the same plan and factory pair.
    stage(StagedRevision{*plan, factory, cap32(current.reel().get()), cap32(current.revision().get())});
    staged.emplace(*plan, factory);
    audition = std::move(digests);
}

wire::GestureOutcome ReelSession::step(bool undo) {
    // The result carries an error, or false when there is no step to take, or true when a step was
    // taken.
    auto stepped = undo ? arrangement.undo() : arrangement.redo();
    if (!stepped) return wire::gesture_outcome::Refused{wire::gesture_refusal(stepped.error())};
    if (!*stepped)
        return wire::gesture_outcome::Refused{
            {undo ? wire::GestureCode::nothing_to_undo : wire::GestureCode::nothing_to_redo, {}}};
    // The commit comes before `summary`, so the summary reports the restored revision and its
    // audition state.
    commit();
    return wire::gesture_outcome::Applied{summary(), {}};
}

void ReelSession::start_history_here() {
    const auto& log = arrangement.log();
    // A zero watermark leaves the arrangement and its history as they are.
    if (log.next_splice() == 0 || log.next_revision() == 0) return;
    // The watermarks carry the next splice and revision ids over, so later edits keep numbering
    // past every id already issued.
    auto fresh =
        Arrangement::with_watermarks(log.current(), log.next_splice(), log.next_revision(), arrangement.profile());
    if (!fresh) return;
    fresh->set_budget(arrangement.budget());
    // Any failure leaves the old arrangement in place. No commit follows, because the current
    // revision does not change.
    if (!fresh->fold()) return;
    arrangement = std::move(*fresh);
}

void ReelSession::rebind_sources() {
    // A fresh factory replaces the old one whole; a plan staged earlier keeps the factory it went
    // out with through `staged`'s shared pointer.
    auto next = std::make_shared<audition::stage::FileSourceFactory>();
    std::vector<Staged> offered;
    for (const auto id : registry.source_ids(0, registry.source_count())) {
        const auto version = registry.current_version(id);
        // A source without a current version is left out of both the factory and the offer.
        if (!version) continue;
        // A source without a locator is given an empty path.
        const std::string path = registry.locator(id).value_or(std::string());
        next->insert(version->hash, path);
        // Only sources whose frame count fits 32 bits are offered to the suggest domain; the
        // factory still holds all of them.
        if (version->frames <= std::numeric_limits<std::uint32_t>::max())
            offered.push_back(Staged{path, version->hash, version->rate, static_cast<std::uint32_t>(version->frames),
                                     version->channels});
    }
    factory = std::move(next);
    stage_sources(std::move(offered));
}

}  // namespace tessal_host::protocol::reel::session
