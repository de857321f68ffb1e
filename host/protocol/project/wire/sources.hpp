#pragma once
// How the open project's sources checked by content, as the wire carries it:
// the counts of the document's status and of an opened project, and the rows
// of `project.sources`. The host only writes these.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::project::wire::sources {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

// Where a source's locator resolved when the source was registered or restored.
enum class SourceStorage : std::uint8_t { included, referenced, unverified };
inline constexpr std::array<std::string_view, 3> storage_names = {"included", "referenced", "unverified"};

// How a source checked by content the last time.
enum class SourceCheck : std::uint8_t { unchanged, changed, newer_version, unavailable, unchecked };
inline constexpr std::array<std::string_view, 5> check_names = {"unchanged", "changed", "newer_version",
                                                                 "unavailable", "unchecked"};

struct SourceCounts {
    std::uint32_t sources = 0;
    std::uint32_t unchanged = 0;
    std::uint32_t newer = 0;
    std::uint32_t changed = 0;
    std::uint32_t unavailable = 0;
    bool operator==(const SourceCounts&) const = default;
};

struct SourceCheckRow {
    std::uint32_t source = 0;
    text::Label name;
    bool managed_audio = false;  // written only when true
    SourceStorage storage = SourceStorage::referenced;
    SourceCheck check = SourceCheck::unchecked;
    std::uint32_t found = 0;
    text::Label found_name;
    bool operator==(const SourceCheckRow&) const = default;
};

// The most rows one page holds, and the most bytes its rows take (each row's
// compact JSON and one byte more; the first row is always taken).
inline constexpr std::uint32_t max_page = 128;
inline constexpr std::size_t page_bytes = 61'440;

void write(Writer& w, const SourceCounts& counts);
void write(Writer& w, const SourceCheckRow& row);
void write(Writer& w, const std::vector<SourceCheckRow>& rows);
// The row's compact JSON.
std::string encode(const SourceCheckRow& row);

Json source_counts_schema(Generator& gen);
Json source_check_row_schema(Generator& gen);
Json source_check_rows_schema(Generator& gen);
Json source_storage_schema(Generator& gen);
Json source_check_schema(Generator& gen);

}  // namespace tessal_host::protocol::project::wire::sources
