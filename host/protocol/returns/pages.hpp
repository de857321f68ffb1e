#pragma once
// `return.compare` and `return.row`: a comparison served in pages of rows
// that carry counts, and one row opened with its long lists.
#include "host/protocol/returns/last.hpp"
#include "host/protocol/returns/wire.hpp"

#include <cstdint>
#include <string_view>

namespace tessal_host::protocol::returns::pages {

inline constexpr std::size_t page_rows = 256;
inline constexpr std::size_t detail_items = 300;
inline constexpr std::size_t setting_rows = 64;

wire::CompareOutcome compare(const tessal_store::snapshots::SnapshotStore& store, std::string_view before,
                             std::string_view after, std::uint32_t first);
wire::RowOutcome row(const tessal_store::snapshots::SnapshotStore& store, std::string_view before,
                     std::string_view after, std::uint32_t index);

// The wire forms of the row at `index` of a comparison.
rows::ChangeRow change_row(const Compared& compared, std::size_t index);
rows::RowDetail row_detail(const Compared& compared, std::size_t index);

// Whether the write records were consulted for the later snapshot.
wire::TessalRecord tessal_record(const tessal_store::snapshots::SnapshotStore& store, std::string_view after);

}  // namespace tessal_host::protocol::returns::pages
