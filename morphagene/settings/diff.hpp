#pragma once
// What writing a settings profile into a pinned options.txt would do, row by
// row, before anything is written; or every reason it would be refused.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morphagene/options/digest.hpp"
#include "morphagene/options/profile.hpp"
#include "morphagene/settings/issue.hpp"
#include "morphagene/settings/profile.hpp"

namespace tessal_morphagene::settings::diff {

struct Row {
    std::string before;  // the file's old value
    std::string after;   // the new canonical value
    std::string key;     // the catalog's text of the key
    std::size_t line = 0;  // counted from 1
    bool operator==(const Row&) const = default;
};

struct Diff {
    std::vector<Row> rows;  // file order
    options::digest::Sha256Digest sha256_before;
    options::digest::Sha256Digest sha256_after;
    std::size_t size_before = 0;
    std::size_t size_after = 0;
    std::size_t untouched = 0;       // catalog entries without a row
    std::size_t unknown_lines = 0;
    std::size_t bytes_replaced = 0;  // old values of the rows that change
    std::size_t bytes_written = 0;   // new values of those rows
};

// Refuses with a non-empty list of issues: one file issue alone, or at most
// one issue per entry, in entry order.
std::expected<Diff, std::vector<issue::Issue>> preview(std::string_view bytes,
                                                       const options::digest::Sha256Digest& pin,
                                                       std::span<const profile::ProfileEntry> entries,
                                                       const options::profile::FirmwareProfile& firmware);

}  // namespace tessal_morphagene::settings::diff
