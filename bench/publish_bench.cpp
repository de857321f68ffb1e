// Publishing full-size reels onto a FAT32 card through the engine (each reel
// written under a temporary name, flushed, compared, renamed, the folder
// flushed, read back from the medium, every step journalled), then the
// read-only remount that reads every file back again. The reels and the fresh
// card come from bench/publish.sh, which times cp and sync beside it.
#include "card/plan/compile.hpp"
#include "card/publish/engine.hpp"
#include "card/publish/remount.hpp"
#include "platform/mounts.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace plan = tessal_card::plan;
namespace engine = tessal_card::publish::engine;
using Clock = std::chrono::steady_clock;

// When the variable is unset this marks the benchmark skipped and returns null, so the caller must
// check for null and return.
const char* setting(benchmark::State& state, const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) state.SkipWithError((std::string(variable) + " is not set").c_str());
    return value;
}

plan::types::Sha256 sha256_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto buffer = std::make_unique<char[]>(1 << 20);
    tessal_store::snapshots::Hasher hasher;
    // The read is tried in 1 MiB chunks. gcount keeps the last short chunk, whose read fails at
    // end of file but still yields bytes.
    while (in.read(buffer.get(), 1 << 20) || in.gcount() > 0)
        hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.get()),
                                                    static_cast<std::size_t>(in.gcount())));
    return std::move(hasher).finish();
}

// The plan of writing every reel of the folder (mg1.wav ...) onto the empty card.
std::expected<plan::types::WritePlan, std::string> plan_for(const fs::path& reels, const std::string& mount) {
    namespace manifest = tessal_store::snapshots::manifest;
    // The card is probed with a 15-second limit.
    auto volume = tessal_card::volume::probe::inspect(mount, std::chrono::seconds(15));
    if (!volume) return std::unexpected(volume.error().text());
    auto room = tessal_platform::mounts::free_room(mount);
    if (!room) return std::unexpected(room.error().text());
    plan::compile::CardView view;
    // The manifest describes an empty, complete card, so its content digest is taken over an empty
    // entry list.
    view.manifest.volume = {volume->uuid, volume->media_bytes, "msdos", volume->label, true};
    view.manifest.completion = manifest::Complete{};
    view.manifest.content_digest = manifest::content_digest(view.manifest.entries);
    view.snapshot_id = plan::types::Sha256::of(std::string_view("bench"));
    view.volume_uuid = volume->uuid;
    view.media_bytes = volume->media_bytes;
    view.content_digest = *view.manifest.content_digest;
    view.free_bytes = room->free_bytes;
    view.cluster_bytes = room->block_bytes;

    plan::compile::Intent intent{{std::string(32, 'a'), 1, std::string(64, 'b')}, {}, {}, {}};
    // Slots are tried from 1 up to 32 and the search stops at the first missing file. For example,
    // with mg1 to mg3 present and mg4 absent, three reels are planned even if mg5 exists.
    for (std::uint32_t n = 1; n <= 32; ++n) {
        const auto slot = *plan::slot::Slot::from_number(n);
        const fs::path path = reels / slot.file_name();
        if (!fs::exists(path)) break;
        intent.reels.push_back({plan::types::ReelRevision{"1", 1, std::string(64, 'c')}, path.string(), fs::file_size(path),
                                sha256_of(path), slot});
    }
    auto compiled = plan::compile::compile(view, intent, {});
    if (!compiled) return std::unexpected(compiled.error().text());
    return std::move(*compiled);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The time spent reaching each step, summed over the targets: where a run's
// time goes.
class StepTimes final : public engine::Hooks {
public:
    // Each stop point adds the time since the previous one to its step's total, so a step reached
    // once per reel accumulates over all reels. It returns false at every point.
    bool at(const engine::StopPoint& point) override {
        const auto now = Clock::now();
        totals[static_cast<std::size_t>(point.step)] += std::chrono::duration<double>(now - last).count();
        last = now;
        return false;
    }
    Clock::time_point last = Clock::now();
    std::array<double, engine::step_count> totals{};
};

void BM_PublishThenRemount(benchmark::State& state) {
    const char* reels = setting(state, "TESSAL_BENCH_REELS");
    const char* mount = setting(state, "TESSAL_BENCH_MOUNT");
    const char* journals = setting(state, "TESSAL_BENCH_JOURNALS");
    if (!reels || !mount || !journals) return;
    auto write_plan = plan_for(reels, mount);
    if (!write_plan) return state.SkipWithError(write_plan.error().c_str());
    auto store = engine::JournalStore::open(journals);
    if (!store) return state.SkipWithError(store.error().text().c_str());
    for (auto _ : state) {
        StepTimes hooks;
        const auto start = Clock::now();
        // The clock is restarted at the publish start, so time spent before publish is not charged
        // to the first step.
        hooks.last = start;
        auto receipt = engine::publish(mount, *write_plan, *store, hooks);
        const double published = seconds_since(start);
        if (!receipt) return state.SkipWithError(receipt.error().text().c_str());
        tessal_card::publish::remount::NoActHooks act_hooks;
        const auto remount_start = Clock::now();
        // The remount check is timed on its own and kept apart from the publish time.
        auto remounted = tessal_card::publish::remount::verify_after_remount_with(mount, *write_plan, *store, act_hooks);
        const double verified = seconds_since(remount_start);
        if (!remounted || !remounted->verified)
            return state.SkipWithError(remounted ? "the remount found other bytes" : remounted.error().text().c_str());
        // Only the publish time is the reported iteration time. The remount and per-step times
        // appear as counters.
        state.SetIterationTime(published);
        state.counters["publish_s"] = published;
        state.counters["remount_s"] = verified;
        state.counters["files"] = static_cast<double>(receipt->files.size());
        for (std::size_t i = 0; i < engine::step_count; ++i)
            state.counters[std::string(engine::name(static_cast<engine::Step>(i)))] = hooks.totals[i];
    }
}
// The benchmark runs a single iteration against the card, using the manually set time in seconds.
BENCHMARK(BM_PublishThenRemount)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
