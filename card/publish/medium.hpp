#pragma once
// The card's root folder as the write code reaches it: one descriptor on the
// root, and operations on bare file names relative to it that never follow a
// symbolic link and never reach outside the root.
#include "store/snapshots/digest.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <string_view>
#include <vector>

namespace tessal_card::publish::medium {

using tessal_store::snapshots::Sha256;

// A failed system call (its errno), or the listing's entry limit (a message).
struct MediumError {
    int code = 0;
    std::string message;  // when `code` is 0

    static MediumError os(int code) { return {code, {}}; }
    std::string text() const;
    bool operator==(const MediumError&) const = default;
};

// One regular file of the root.
struct Listed {
    std::string name;  // UTF-8, malformed bytes replaced by U+FFFD
    std::uint64_t size = 0;
    std::uint64_t serial = 0;  // the file serial number
    bool operator==(const Listed&) const = default;
};

// What hashing a file read from the medium gave.
struct Digested {
    Sha256 sha256;
    std::uint64_t bytes = 0;   // read
    std::uint64_t serial = 0;  // of the file as opened
    bool operator==(const Digested&) const = default;
};

// Where the root's file system is mounted from, and whether read-only.
struct Mounted {
    std::string device;  // such as /dev/disk4s1, UTF-8 with replacement
    bool read_only = false;
    bool operator==(const Mounted&) const = default;
};

// The room left on a volume.
struct Space {
    std::uint64_t free_bytes = 0;
    std::uint64_t block_bytes = 0;  // a FAT card's cluster size
    bool operator==(const Space&) const = default;
};

// The most entries a root may hold before the listing gives up.
inline constexpr std::size_t most_root_entries = 4096;

class CardRoot {
public:
    // The folder, read only, not through a symbolic link.
    static std::expected<CardRoot, MediumError> open(std::string_view path);

    int fd() const { return fd_.get(); }

    // The root's regular files, sorted by the bytes of their names.
    std::expected<std::vector<Listed>, MediumError> list() const;
    // The file's SHA-256, read past the page cache in 1 MiB reads; none when
    // no such name exists.
    std::expected<std::optional<Digested>, MediumError> digest(std::string_view name) const;
    // The entry's status, a symbolic link not followed; none when absent.
    std::expected<std::optional<struct stat>, MediumError> stat(std::string_view name) const;
    // Whether a file of that name was there to remove.
    std::expected<bool, MediumError> unlink(std::string_view name) const;
    // Makes the folder's renames and removals durable on the medium.
    std::expected<void, MediumError> flush() const;
    std::expected<Mounted, MediumError> mounted_from() const;

    // A new file of that name for writing, its bytes kept out of the page
    // cache; EEXIST when the name is taken, whatever holds it.
    std::expected<tessal_platform::UniqueFd, MediumError> create(std::string_view name) const;
    // Moves `from` to `to` in one step. Exclusive: fails with EEXIST rather
    // than replace anything; otherwise a file at `to` is replaced.
    std::expected<void, MediumError> rename(std::string_view from, std::string_view to, bool exclusive) const;

    explicit CardRoot(tessal_platform::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    tessal_platform::UniqueFd fd_;
};

// The name itself when it is a bare file name: not empty, not "." or "..",
// no "/" and no NUL; EINVAL otherwise.
std::expected<std::string_view, MediumError> plain(std::string_view name);

// Forces what was written to an open file onto the medium.
std::expected<void, MediumError> full_fsync(int fd);

// The free room of the volume holding `path`; a FAT card served in user
// space is measured from its boot sector and FSInfo.
std::expected<Space, MediumError> space_of(std::string_view path);

}  // namespace tessal_card::publish::medium
