#pragma once
// The renders that the prepare job keeps in the write records, named
// "s{session}-r{reel}-v{revision}-{16 hex digits of the plan digest}.wav",
// and their removal once no held plan and no pending write needs them.
#include "card/journal/store.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::write::renders {

// Whether `name` is a render file's name, exactly as the prepare job makes it.
bool is_render_name(std::string_view name);
// The names in the folder, as UTF-8, in listing order; empty when unreadable.
std::vector<std::string> listed(const std::filesystem::path& folder);
// The file name of each path, where it is a normal UTF-8 name.
std::vector<std::string> needed_within(const std::vector<std::filesystem::path>& paths);

// Deletes every render file in `folder` whose name is not needed, neither in
// `needed` nor by the plan of a write whose journal is still pending, then
// the export receipts of renders that are gone. Reports nothing.
void free(const std::filesystem::path& folder, std::set<std::string> needed,
          const tessal_card::journal::store::JournalStore& journals);

}  // namespace tessal_host::protocol::write::renders
