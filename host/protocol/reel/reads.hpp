#pragma once
// The paged reads' common rules: the page size asked for, and the cut of a
// page to the byte budget of its rows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessal_host::protocol::reel::reads {

inline constexpr std::uint32_t max_page = 128;
inline constexpr std::size_t page_budget = 61'440;
inline constexpr std::string_view count_detail = "count must be 1 to 128";

// How many of the rows, whose compact JSON lengths are given in order, stay
// in the page: the first always; each later one while 3 + the lengths so far,
// each after the first with its comma, stays within the budget.
std::size_t rows_within_budget(std::span<const std::size_t> lengths);

// The text of a name as bytes came: each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
// The last component of a path as it is written ("." and empty steps passed
// over); empty when that component is ".." or there is none.
std::string_view last_component(std::string_view path);

}  // namespace tessal_host::protocol::reel::reads
