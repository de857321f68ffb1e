/*
 * Walks a card from its root descriptor into a flat inventory sorted by display path. For each
 * folder, Walker lists the names through a fresh descriptor, sorts them and marks names whose
 * uppercase keys collide as DuplicateName. It looks up the other names with fstatat without
 * following links and, when recursive, descends into folders that are not clutter. stack_ keeps
 * the raw components of the current folder. Depth, entry count and total file bytes are checked as
 * items are added, and the first breach or I/O error ends the walk with no inventory.
 */
#include "card/inventory/walk.hpp"

#include "card/inventory/clutter.hpp"
#include "platform/file_times.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "platform/utf8.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessal_card::inventory::walk {
namespace {

using tessal_platform::SysError;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// One reading of a folder's names, "." and ".." left out. `stream` stays open
// while the folder is walked.
struct Listing {
    DirStream stream;
    std::vector<std::string> names;
    bool gone = false;  // the folder itself no longer exists
};

// Reads the folder through a fresh descriptor of its own, so that the
// folder's descriptor (and its position) is never touched.
std::expected<Listing, int> list_folder(int folder_fd) {
    // Opening "." relative to the folder gives a separate open file description. Reading it
    // therefore leaves folder_fd's position untouched for the fstatat and open_at calls that
    // follow.
    auto fresh = tessal_platform::open_at(folder_fd, ".", O_RDONLY | O_DIRECTORY);
    if (!fresh) {
        if (fresh.error().code == ENOENT) return Listing{nullptr, {}, true};
        return std::unexpected(fresh.error().code);
    }
    DIR* dir = ::fdopendir(fresh->get());
    if (dir == nullptr) return std::unexpected(errno);
    // Released only after fdopendir succeeds; on failure, `fresh` still owns and closes the
    // descriptor.
    fresh->release();  // owned by the stream now
    Listing listing{DirStream(dir), {}, false};
    for (;;) {
        // Resetting errno lets a null from readdir be told apart: the end of the folder leaves
        // errno 0, while an error sets it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        listing.names.emplace_back(name);
    }
    return listing;
}

// The full default uppercase form (ß becomes SS), through ICU's root locale;
// no other normalization.
class UpperCase {
public:
    UpperCase() {
        UErrorCode status = U_ZERO_ERROR;
        map_ = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) map_ = nullptr;
    }
    ~UpperCase() {
        if (map_) ucasemap_close(map_);
    }
    UpperCase(const UpperCase&) = delete;
    UpperCase& operator=(const UpperCase&) = delete;

    // The key under which names are compared: the bytes of a name that is
    // not UTF-8, else its uppercase form. ASCII maps to ASCII alone, so a
    // name of ASCII letters needs no tables.
    std::string key(const std::string& name) {
        bool ascii = true;
        for (unsigned char c : name) ascii = ascii && c < 0x80;
        // Names that are all ASCII are uppercased by hand, e.g. "mg1.wav" becomes "MG1.WAV".
        if (ascii) {
            std::string out = name;
            for (char& c : out)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return out;
        }
        // A name that is not valid UTF-8 keeps its raw bytes as key. Since it holds a byte of 0x80
        // or above, it can collide only with the very same bytes.
        if (!tessal_platform::utf8::valid(name) || map_ == nullptr) return name;
        // The first buffer is three bytes per input byte plus four. On overflow ICU reports the
        // needed length, and the second attempt uses that length plus one.
        std::string out(name.size() * 3 + 4, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = ucasemap_utf8ToUpper(map_, out.data(), static_cast<int32_t>(out.size()),
                                                        name.data(), static_cast<int32_t>(name.size()), &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.assign(static_cast<std::size_t>(length) + 1, '\0');
                continue;
            }
            if (U_FAILURE(status)) return name;
            out.resize(static_cast<std::size_t>(length));
            return out;
        }
        return name;
    }

private:
    UCaseMap* map_ = nullptr;
};

// Every name whose key another name of the listing shares (a repeated name
// included), by the name's index.
std::vector<bool> ambiguous_names(const std::vector<std::string>& names, UpperCase& upper) {
    // Sorting the (key, index) pairs puts equal keys next to each other. For example, "Reel.wav"
    // and "REEL.WAV" both get the key "REEL.WAV", and both are marked.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) keys.emplace_back(upper.key(names[i]), i);
    std::sort(keys.begin(), keys.end());
    std::vector<bool> ambiguous(names.size(), false);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].first != keys[i - 1].first) continue;
        ambiguous[keys[i].second] = true;
        ambiguous[keys[i - 1].second] = true;
    }
    return ambiguous;
}

class Walker {
public:
    // bound_ is the smaller of the configured depth and `deepest`.
    Walker(InventoryLimits limits, bool recursive)
        : limits_(limits), bound_(std::min(limits.max_depth, deepest)), recursive_(recursive) {}

    std::expected<void, InventoryError> walk(int folder_fd) {
        auto listing = list_folder(folder_fd);
        // A folder that cannot be listed fails with its own display path, which is empty for the
        // root.
        if (!listing) return fail_io(display(stack_).text, listing.error());
        auto& names = listing->names;
        // Byte order makes repeated names adjacent, as the skip below needs, and keeps the walk
        // order the same from run to run.
        std::sort(names.begin(), names.end());
        const auto ambiguous = ambiguous_names(names, upper_);
        const Display folder = display(stack_);

        for (std::size_t index = 0; index < names.size(); ++index) {
            const std::string& name = names[index];
            // Of repeated names one is kept; all of them were ambiguous.
            if (index > 0 && name == names[index - 1]) continue;
            // The entry's depth is stack_.size() + 1, so a bound of 2 allows entries in the root
            // and in a, and fails on the first name in a/b. An empty folder at that depth does not
            // fail.
            if (stack_.size() >= bound_)
                return std::unexpected(InventoryError{InventoryError::TooDeep{bound_, display(stack_, name).text}});

            Item item;
            // Ambiguous names are never looked up: they carry no facts and are never entered.
            if (ambiguous[index]) {
                item.kind = ItemKind::DuplicateName;
            } else if (auto looked = look_up(folder_fd, name, item); !looked) {
                return std::unexpected(looked.error());
            }

            // Checked before the push, so max_entries items fit and the next one fails.
            if (items_.size() >= limits_.max_entries)
                return std::unexpected(InventoryError{InventoryError::TooManyEntries{limits_.max_entries}});

            const bool is_dir = item.kind == ItemKind::Directory;
            const bool is_file = item.kind == ItemKind::File;
            item.clutter = clutter::is_clutter(static_cast<std::uint32_t>(stack_.size() + 1), is_dir, is_file, name);
            if (is_file) {
                // The sum saturates at the largest uint64 value instead of wrapping, so an
                // overflowing total still exceeds max_bytes.
                bytes_ = item.size > std::numeric_limits<std::uint64_t>::max() - bytes_
                             ? std::numeric_limits<std::uint64_t>::max()
                             : bytes_ + item.size;
                if (bytes_ > limits_.max_bytes)
                    return std::unexpected(InventoryError{InventoryError::TooManyBytes{limits_.max_bytes}});
            }
            // When the folder's display is exact and the name is valid UTF-8, joining them gives
            // the same text display() would. This avoids checking every component again.
            if (folder.exact && tessal_platform::utf8::valid(name)) {
                item.display.reserve(folder.text.size() + 1 + name.size());
                item.display = folder.text;
                if (!item.display.empty()) item.display += '/';
                item.display += name;
            } else {
                auto shown = display(stack_, name);
                item.display = std::move(shown.text);
                item.exact = shown.exact;
            }
            item.path.reserve(stack_.size() + 1);
            item.path.assign(stack_.begin(), stack_.end());
            item.path.push_back(name);
            // Worked out before the item is moved into items_.
            const bool enter = is_dir && !item.clutter && recursive_;
            items_.push_back(std::move(item));

            if (enter) {
                // The kind came from a lookup that does not follow links, and O_NOFOLLOW keeps it
                // so. A folder replaced by a link in between becomes an I/O error here instead of
                // being followed.
                auto child = tessal_platform::open_at(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (!child) return fail_io(display(stack_, name).text, child.error().code);
                stack_.push_back(name);
                // The parent's listing stream and this child descriptor both stay open during the
                // recursion, so open descriptors grow by two per level.
                auto inner = walk(child->get());
                stack_.pop_back();
                if (!inner) return inner;
            }
        }
        return {};
    }

    // The stable sort keeps discovery order for items with equal display text.
    Inventory finish() && {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Item& a, const Item& b) { return a.display < b.display; });
        return Inventory{std::move(items_), bytes_};
    }

private:
    static std::unexpected<InventoryError> fail_io(std::string path, int err) {
        return std::unexpected(InventoryError{InventoryError::Io{std::move(path), SysError{err}}});
    }

    // Fills the kind and facts of one listed name.
    std::expected<void, InventoryError> look_up(int folder_fd, const std::string& name, Item& item) {
        struct stat status {};
        // A negative size is recorded as 0.
        if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = kind_of_mode(status.st_mode);
            item.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
            item.modified_seconds = tessal_platform::modified_time(status).tv_sec;
            item.modified_nanos = tessal_platform::modified_time(status).tv_nsec;
            item.inode = status.st_ino;
            return {};
        }
        const int err = errno;
        // Only ENOENT leads to the re-listing; any other errno ends the walk.
        if (err != ENOENT) return fail_io(display(stack_, name).text, err);
        // Listed but not found: a fresh listing tells a name the file system
        // cannot look up from one that went away meanwhile.
        auto again = list_folder(folder_fd);
        if (!again) return fail_io(display(stack_, name).text, again.error());
        const bool still_listed = std::find(again->names.begin(), again->names.end(), name) != again->names.end();
        // A name still listed but not found cannot be looked up at all; a name no longer listed
        // was removed after the first listing.
        item.kind = still_listed ? ItemKind::LookupFailed : ItemKind::Vanished;
        return {};
    }

    InventoryLimits limits_;
    std::uint32_t bound_;
    bool recursive_;
    UpperCase upper_;
    std::vector<std::string> stack_;
    std::vector<Item> items_;
    std::uint64_t bytes_ = 0;
};

}  // namespace

// The file-type bits of a POSIX mode are read directly, e.g. 0100644 >> 12 gives 8 (File) and
// 040755 >> 12 gives 4 (Directory).
ItemKind kind_of_mode(std::uint32_t mode) {
    switch ((mode >> 12) & 0xF) {
        case 1: return ItemKind::Fifo;
        case 2: return ItemKind::CharDevice;
        case 4: return ItemKind::Directory;
        case 6: return ItemKind::BlockDevice;
        case 8: return ItemKind::File;
        case 10: return ItemKind::Symlink;
        case 12: return ItemKind::Socket;
        default: return ItemKind::Other;
    }
}

// Joins components and name with "/". If any part is not valid UTF-8, every part goes through
// lossy, and "#" plus the hex of the first four bytes of the SHA-256 of the raw joined parts is
// appended. Raw names with the same lossy text are then told apart unless those four bytes match.
Display display(std::span<const std::string> components, std::optional<std::string_view> name) {
    bool exact = true;
    for (const auto& part : components) exact = exact && tessal_platform::utf8::valid(part);
    if (name) exact = exact && tessal_platform::utf8::valid(*name);

    Display shown;
    shown.exact = exact;
    bool first = true;
    auto add = [&](std::string_view part) {
        if (!first) shown.text += '/';
        first = false;
        if (exact)
            shown.text += part;
        else
            shown.text += tessal_platform::utf8::lossy(part);
    };
    for (const auto& part : components) add(part);
    if (name) add(*name);
    if (exact) return shown;

    tessal_platform::Sha256Hasher hasher;
    bool first_raw = true;
    auto feed = [&](std::string_view part) {
        if (!first_raw) hasher.update(std::string_view("/"));
        first_raw = false;
        hasher.update(part);
    };
    for (const auto& part : components) feed(part);
    if (name) feed(*name);
    const auto digest = hasher.finish();
    shown.text += '#';
    shown.text += tessal_platform::to_hex(std::span(digest).first(4));
    return shown;
}

// The root's descriptor is only borrowed; on any error no partial inventory is returned.
std::expected<Inventory, InventoryError> walk_inventory(const Root& root, InventoryLimits limits, bool recursive) {
    Walker walker(limits, recursive);
    if (auto walked = walker.walk(root.fd()); !walked) return std::unexpected(walked.error());
    return std::move(walker).finish();
}

}  // namespace tessal_card::inventory::walk
