#pragma once
// The reels that moved from one path of the card to another between two
// snapshots: first by the file's bytes, then, among what is left, by the
// audio (a reel the module rewrote with other markers on its way).
#include "store/returns/change.hpp"
#include "store/returns/facts.hpp"

#include <cstddef>
#include <vector>

namespace tessal_store::returns::moves {

// Row indexes: the row whose earlier reel went away, and the row that now
// holds it.
struct Move {
    std::size_t from;
    std::size_t to;
    auto operator<=>(const Move&) const = default;
};

// The moves among the rows, sorted by source row, then destination. A source
// or destination that more than one candidate pair names makes no move.
std::vector<Move> find_moves(const std::vector<change::Row>& rows, Facts& before, Facts& after);

}  // namespace tessal_store::returns::moves
