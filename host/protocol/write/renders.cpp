/*
 * Recognizes render file names, lists folders as UTF-8 names, and clears renders that nothing
 * needs. `free` first adds to `needed` the file name of every File target in each still-pending
 * journal. It then refuses folders that reach a card volume, before and after canonicalizing. Next
 * it unlinks unneeded regular render files and flushes the folder. Last, it removes each export
 * receipt whose render no longer exists.
 */
#include "host/protocol/write/renders.hpp"

#include "host/protocol/write/pending.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"
#include "store/volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <system_error>

namespace tessal_host::protocol::write::renders {

namespace fs = std::filesystem;

namespace {

// A receipt is named "." + render name + ".tessal-export.json" and sits beside its render.
constexpr std::string_view receipt_prefix = ".";
constexpr std::string_view receipt_suffix = ".tessal-export.json";

// The letter, then a canonical unsigned 32-bit decimal number.
bool numbered(std::string_view part, char letter) {
    if (part.empty() || part.front() != letter) return false;
    std::string_view digits = part.substr(1);
    std::string_view number = digits;
    // A leading '+' is stripped only so that from_chars can parse the number. The final comparison
    // still fails for it, because `digits` keeps the '+'. Leading zeros fail the same way ("r012"
    // parses to 12, and "12" differs from "012"). Values past 32 bits fail in from_chars.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return false;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return false;
    return std::to_string(value) == digits;
}

// lstat does not follow links, so a symlink never counts as a regular file here.
bool regular_here(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Splitting on every hyphen must give exactly four parts. For example, "s3-r7-v12-" plus 16
// lowercase hex digits plus ".wav" matches. An extra hyphen, an empty part, or uppercase hex does
// not.
bool is_render_name(std::string_view name) {
    constexpr std::string_view extension = ".wav";
    if (name.size() < extension.size() || name.substr(name.size() - extension.size()) != extension) return false;
    std::string_view stem = name.substr(0, name.size() - extension.size());
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t hyphen = stem.find('-', from);
        parts.push_back(stem.substr(from, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - from));
        if (hyphen == std::string_view::npos) break;
        from = hyphen + 1;
    }
    if (parts.size() != 4) return false;
    if (!numbered(parts[0], 's') || !numbered(parts[1], 'r') || !numbered(parts[2], 'v')) return false;
    if (parts[3].size() != 16) return false;
    for (char c : parts[3])
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Names that are not valid UTF-8 are skipped, so `free` can never delete such files.
std::vector<std::string> listed(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!tessal_platform::utf8::valid(name)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// A path ending in a separator has an empty file name and adds nothing.
std::vector<std::string> needed_within(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) {
        const std::string name = path.filename().string();
        if (name.empty() || name == "." || name == "..") continue;
        if (tessal_platform::utf8::valid(name)) names.push_back(name);
    }
    return names;
}

void free(const fs::path& folder, std::set<std::string> needed,
          const tessal_card::journal::store::JournalStore& journals) {
    // The sources of every write that may still be continued.
    std::size_t seen = 0;
    // The cap counts every listed name, journals or not, so journals listed after the cap protect
    // no renders.
    for (const auto& name : listed(journals.path())) {
        if (++seen > tessal_card::journal::store::most_entries) break;
        constexpr std::string_view ext = ".journal";
        // Only names of exactly 64 lowercase hex digits plus ".journal" are decoded into the
        // 32-byte identifier.
        if (name.size() != 64 + ext.size() || name.substr(64) != ext) continue;
        auto id = tessal_store::snapshots::Sha256{};
        bool hex = true;
        for (std::size_t i = 0; i < 32 && hex; ++i) {
            auto digit = [](char c) -> int {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int hi = digit(name[2 * i]), lo = digit(name[2 * i + 1]);
            hex = hi >= 0 && lo >= 0;
            if (hex) id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        if (!hex) continue;
        auto read = tessal_card::journal::store::read_file(journals.path_of(id), id);
        // A journal that fails to read, or whose write is not pending, protects nothing. Both
        // unfinished and unchecked writes keep their renders.
        if (!read || !pending::recovery(read->records)) continue;
        // Only File content counts, and it is matched by base name alone, whatever folder the plan
        // named.
        for (const auto& target : read->plan.targets)
            if (const auto* file = std::get_if<tessal_card::plan::types::content::File>(&target.new_file.content))
                for (auto& n : needed_within({fs::path(file->path)})) needed.insert(std::move(n));
    }

    // Only a real folder off every card is cleared.
    if (tessal_store::volumes::path_reaches_volumes(folder.native())) return;
    struct stat st {};
    // A symlink to a folder fails S_ISDIR under lstat and is left alone.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    if (error || tessal_store::volumes::path_reaches_volumes(canonical.native())) return;

    std::size_t deleted = 0;
    for (const auto& name : listed(folder)) {
        if (!is_render_name(name) || needed.contains(name)) continue;
        const fs::path path = folder / name;
        // Only regular files are unlinked, and a failed unlink is not counted.
        if (regular_here(path) && ::unlink(path.c_str()) == 0) ++deleted;
    }
    // If the flush fails, the receipts are kept.
    if (deleted > 0 && !tessal_platform::full_flush_folder(folder)) return;

    for (const auto& name : listed(folder)) {
        if (name.size() <= receipt_prefix.size() + receipt_suffix.size() || !name.starts_with(receipt_prefix) ||
            !name.ends_with(receipt_suffix))
            continue;
        const std::string render =
            name.substr(receipt_prefix.size(), name.size() - receipt_prefix.size() - receipt_suffix.size());
        if (!is_render_name(render)) continue;
        struct stat rs {};
        // A receipt goes only when lstat of its render fails with ENOENT. Any other error keeps
        // it.
        if (::lstat((folder / render).c_str(), &rs) == 0 || errno != ENOENT) continue;
        const fs::path receipt = folder / name;
        if (regular_here(receipt)) ::unlink(receipt.c_str());
    }
}

}  // namespace tessal_host::protocol::write::renders
