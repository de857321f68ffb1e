// The two checks that run on a plan's sorted targets: no gap among the reel
// slots after the write, and room for the write on the card.
#include "card/plan/compile.hpp"

#include <limits>

namespace tessal_card::plan::compile {

namespace {

using Wide = __int128;

// The room a file of `bytes` takes: whole clusters.
Wide room(std::uint64_t bytes, std::uint64_t cluster) {
    // Whole clusters, in 128 bits so the rounding cannot wrap: 1 byte in 32768-byte clusters takes
    // 32768, zero bytes takes none, and 2^64-1 bytes in 512-byte clusters takes 2^64.
    const Wide clusters = (static_cast<Wide>(bytes) + cluster - 1) / cluster;
    return clusters * cluster;
}

}  // namespace

// Passes when the slots holding a reel after the write leave no empty slot below the highest one;
// the refusal names the lowest empty slot.
std::expected<void, PlanError> check_contiguous(const RootMap& root, std::span<const TargetPlan> targets) {
    // Only root File entries whose names parse as a slot count, so a folder named mg1.wav leaves
    // slot 1 empty; targets then add their slots, and the settings target has none to add.
    std::set<Slot> filled;
    for (const auto& [name, entry] : root)
        if (std::holds_alternative<tessal_store::snapshots::manifest::entry::File>(*entry))
            if (auto slot = Slot::of_file_name(name)) filled.insert(*slot);
    for (const auto& target : targets)
        if (auto slot = target.target.slot()) filled.insert(*slot);
    if (filled.empty()) return {};
    const std::uint8_t highest = filled.rbegin()->number();
    // The highest slot is in the set, so the loop stops below it: mg1.wav and MG3.WAV plus a write
    // to slot 4 give {1,3,4}, and slot 2 is refused.
    for (std::uint8_t n = Slot::first; n < highest; ++n) {
        const Slot slot = *Slot::from_number(n);
        if (!filled.contains(slot)) return std::unexpected(PlanError{error::Gap{slot}});
    }
    return {};
}

// Each new file is counted before its old one is freed, in target order, and the refusal compares
// the highest running total plus one spare cluster; replacing 100000 bytes by 50000 in 32768-byte
// clusters adds 65536, frees 131072 and needs 98304.
std::expected<types::SpaceEstimate, PlanError> estimate(std::uint64_t free_bytes, std::uint64_t cluster_bytes,
                                                        std::span<const TargetPlan> targets) {
    if (cluster_bytes == 0) return std::unexpected(PlanError{error::NoClusterSize{}});
    constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();
    constexpr auto max_i64 = std::numeric_limits<std::int64_t>::max();
    Wide running = 0, peak = 0, final_change = 0;
    for (const auto& target : targets) {
        const std::uint64_t old = target.expected.present ? target.expected.present->size : 0;
        const Wide added = room(target.new_file.size, cluster_bytes);
        const Wide freed = room(old, cluster_bytes);
        const Wide candidate = running + added;
        if (candidate > peak) peak = candidate;
        running = candidate - freed;
        final_change += added - freed;
    }
    // The 128-bit peak is clamped to the 64-bit maximum, and adding the spare cluster stops at
    // that maximum too.
    const std::uint64_t peak_bytes = peak > static_cast<Wide>(max_u64) ? max_u64 : static_cast<std::uint64_t>(peak);
    const std::uint64_t needed = peak_bytes > max_u64 - cluster_bytes ? max_u64 : peak_bytes + cluster_bytes;
    if (needed > free_bytes) return std::unexpected(PlanError{error::NoSpace{needed, free_bytes}});
    types::SpaceEstimate space;
    space.cluster_bytes = cluster_bytes;
    space.free_bytes = free_bytes;
    space.peak_bytes = peak_bytes;
    constexpr auto min_i64 = std::numeric_limits<std::int64_t>::min();
    space.final_change = final_change > max_i64   ? max_i64
                         : final_change < min_i64 ? min_i64
                                                  : static_cast<std::int64_t>(final_change);
    return space;
}

}  // namespace tessal_card::plan::compile
