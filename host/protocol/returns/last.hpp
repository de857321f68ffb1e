#pragma once
// The last comparison of two stored snapshots, kept so that the pages, rows,
// extractions, imports and auditions of the same two snapshots reuse it; and
// `compared`, which makes a comparison or reuses the kept one.
#include "store/returns/change.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::returns {

// One made comparison as it is kept and handed out.
struct Compared {
    std::vector<tessal_store::returns::change::Row> rows;  // sorted by path
    std::uint32_t bookkeeping = 0;
    bool before_partial = false;
    bool after_partial = false;
    // Some stored snapshots could not be read (or none listed), so the reels
    // of other cards may be incomplete.
    bool other_cards_partial = false;
    bool operator==(const Compared&) const = default;
};

// Why no comparison was made: an id that is not 64 lowercase hexadecimal
// digits or names no manifest that loads; or snapshots of different cards.
enum class NotCompared : std::uint8_t { unknown_snapshot, different_cards };

namespace last {

// The kept comparison, with what its reuse depends on.
struct Entry {
    std::string before;  // the ids as they were asked for
    std::string after;
    tessal_store::returns::change::Context context;
    Compared compared;
};

struct Last {
    std::mutex mutex;
    std::optional<Entry> entry;
};

// The process's one last comparison, made on first use and never dropped.
// Its lock is held for the whole of a comparison; never take it while
// holding a job table's lock.
Last& LAST();

}  // namespace last

// The comparison of `before` with `after`: reused when the kept one is of the
// same two ids, the same context and the same readability of the store's
// other snapshots; otherwise made, and kept in place of the last.
std::expected<Compared, NotCompared> compared(const tessal_store::snapshots::SnapshotStore& store,
                                              std::string_view before, std::string_view after);

}  // namespace tessal_host::protocol::returns
