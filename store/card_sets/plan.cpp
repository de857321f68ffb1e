/*
 * Works out a Plan for writing a revision to a card. Each assignment becomes a row. A missing,
 * refused or unwritable reel adds a problem and leaves the row unplanned; any other row gets file,
 * cluster, reservation and spare-frame figures. The planned rows then give the card's end state
 * against capacity, and a replay of the write's steps gives the peak free room it needs. Byte sums
 * saturate at the uint64 maximum and differences stop at zero, so no figure wraps.
 */
#include "store/card_sets/plan.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tessal_store::card_sets::plan {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// plus saturates, so plus(u64_max - 1, 5) is u64_max.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }
std::uint64_t less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The least multiple of the cluster size not below the value; 0 without a
// cluster size.
std::uint64_t clusters(std::uint64_t bytes, std::uint64_t cluster) {
    if (cluster == 0) return 0;
    const std::uint64_t whole = bytes / cluster;
    const std::uint64_t rest = bytes % cluster;
    if (rest == 0) return whole * cluster;
    // Example with 4096-byte clusters: 5000 bytes gives whole 1 and rest 904, so 8192; 8192 bytes
    // stays 8192.
    if (whole >= u64_max / cluster) return u64_max;  // (whole + 1) × cluster would not fit
    return (whole + 1) * cluster;
}

// The reel file's length in the module's layout: the 44-byte header and the
// samples, and a cue chunk of 12 bytes and 24 per splice when there is audio.
std::uint64_t file_bytes(std::uint64_t frames, std::uint64_t splices) {
    // Example: 1000 frames in 2 splices gives 56 + 48 + 8000 = 8104 bytes.
    return frames == 0 ? 44 : 56 + 24 * splices + 8 * frames;
}

bool writable(const fact::Renders& r) {
    // Frames and splices must be both zero or both nonzero, with no more splices than frames, and
    // inside the writer's limits.
    return r.frames <= max_frames && r.splices <= max_splices && r.splices <= r.frames &&
           (r.frames == 0) == (r.splices == 0);
}

template <class P>
void add(std::vector<Problem>& problems, P problem) {
    problems.emplace_back(std::in_place_type<P>, std::move(problem));
}

}  // namespace

Plan plan(const CardSetRevision& revision, const ReelFacts& reels, const CardFacts& card) {
    const std::uint64_t cluster = card.cluster_bytes;
    const bool has_profile = revision.settings().has_value();
    // Settings take part only when the revision has a profile and the card's settings file size is
    // known.
    const bool settings_count = has_profile && card.settings_file_bytes.has_value();

    Plan out;
    out.cluster_bytes = cluster;
    out.capacity_bytes = card.capacity_bytes;
    out.estimated = card.estimated;
    if (cluster == 0) add(out.problems, problem::NoClusterSize{});
    if (revision.assignments().empty() && !settings_count) add(out.problems, problem::Nothing{});

    for (const Assignment& a : revision.assignments()) {
        PlanRow row{a.slot, a.reel, a.reserve_frames, std::nullopt};
        auto fact = reels.find(a.reel);
        if (fact == reels.end()) {
            add(out.problems, problem::ReelMissing{a.reel, a.slot});
        } else if (const auto* refused = std::get_if<fact::Refused>(&fact->second)) {
            add(out.problems, problem::ReelRefused{refused->why, a.reel, a.slot});
        } else if (const auto& renders = std::get<fact::Renders>(fact->second); !writable(renders)) {
            add(out.problems, problem::ReelRefused{std::string(outside_writer), a.reel, a.slot});
        } else {
            const std::uint64_t frames = renders.frames;
            // frames is at most max_frames here and reserve_frames is 32-bit, so the sum cannot
            // overflow. The row is still planned when this problem is added.
            if (frames + a.reserve_frames > max_frames)
                add(out.problems, problem::ReservationTooLarge{a.reel, frames, a.reserve_frames, a.slot});
            RowFigures f;
            f.frames = frames;
            f.splices = renders.splices;
            f.file_bytes = file_bytes(frames, renders.splices);
            f.footprint_bytes = clusters(f.file_bytes, cluster);
            // Example: an 8104-byte file in 4096-byte clusters fills 8192. Reserving 100 frames
            // makes 8904, which fills 12288, so reserve_bytes is 4096.
            f.reserve_bytes = less(clusters(f.file_bytes + 8 * std::uint64_t{a.reserve_frames}, cluster),
                                   f.footprint_bytes);
            f.spare_frames = less(less(max_frames, frames), a.reserve_frames);
            row.planned = f;
        }
        out.rows.push_back(std::move(row));
    }

    if (settings_count) out.settings_bytes = clusters(*card.settings_file_bytes, cluster);

    // Room on the card when the write is done and every reservation used.
    std::uint64_t replaced = 0;
    for (const PlanRow& row : out.rows) {
        if (!row.planned) continue;
        out.reels_bytes = plus(out.reels_bytes, row.planned->footprint_bytes);
        out.reserve_bytes = plus(out.reserve_bytes, row.planned->reserve_bytes);
        if (auto old = card.slot_files.find(row.slot); old != card.slot_files.end())
            replaced = plus(replaced, clusters(old->second, cluster));
    }
    // other_bytes is what the card uses apart from the slot files being replaced and the settings
    // file.
    out.other_bytes = less(card.used_bytes, plus(replaced, out.settings_bytes));
    const std::uint64_t total =
        plus(plus(plus(out.other_bytes, out.reels_bytes), out.reserve_bytes), out.settings_bytes);
    if (total > card.capacity_bytes) {
        add(out.problems, problem::OverCapacity{total - card.capacity_bytes});
        out.remaining = remaining::Short{total - card.capacity_bytes};
    } else {
        out.remaining = remaining::Left{card.capacity_bytes - total};
    }

    // Room while the write runs: each step writes its new file before the
    // old one it replaces is given back.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    for (const PlanRow& row : out.rows) {
        if (!row.planned) continue;
        auto old = card.slot_files.find(row.slot);
        steps.emplace_back(row.planned->footprint_bytes,
                           old == card.slot_files.end() ? 0 : clusters(old->second, cluster));
    }
    // The settings step adds and gives back the same bytes, since settings_bytes is the present
    // file's clusters.
    if (settings_count) steps.emplace_back(out.settings_bytes, out.settings_bytes);
    out.free_bytes = less(card.capacity_bytes, card.used_bytes);
    if (steps.empty()) {
        // With nothing to write, only one cluster of free room is asked for.
        out.required_free_bytes = cluster;
        out.enough = out.free_bytes >= cluster;
    } else {
        // Signed 128-bit sums neither overflow nor wrap when the files given back exceed those
        // added. Example: steps (8192, 0) then (4096, 12288) run to 8192, then peak at 12288, and
        // end at 0.
        __int128 running = 0;
        __int128 peak = 0;
        for (const auto& [added, given_back] : steps) {
            running += added;
            peak = std::max(peak, running);
            running -= given_back;
        }
        constexpr __int128 i64_min = std::numeric_limits<std::int64_t>::min();
        constexpr __int128 i64_max = std::numeric_limits<std::int64_t>::max();
        out.peak_bytes = peak > static_cast<__int128>(u64_max) ? u64_max : static_cast<std::uint64_t>(peak);
        out.change_bytes = static_cast<std::int64_t>(std::clamp(running, i64_min, i64_max));
        out.required_free_bytes = plus(out.peak_bytes, cluster);
        out.enough = out.required_free_bytes <= out.free_bytes;
        if (!out.enough) add(out.problems, problem::NotEnoughRoom{out.required_free_bytes, out.free_bytes});
    }

    // Unplanned rows occupy their slots too, as do files already on the card.
    std::set<Slot> occupied;
    for (const PlanRow& row : out.rows) occupied.insert(row.slot);
    for (const auto& [slot, bytes] : card.slot_files) occupied.insert(slot);
    if (auto gap = contiguity::gap(occupied)) out.warnings.push_back(std::move(*gap));
    // A profile with no known settings file size is left out of every figure and earns a warning.
    if (has_profile && !settings_count) out.warnings.push_back(warning::SettingsNotApplied{});
    return out;
}

}  // namespace tessal_store::card_sets::plan
