#pragma once
// The project lock: "tessal.lock" in the project folder, held with an
// exclusive advisory lock for as long as a session has the project open. The
// session writes its process id into it when it takes the project and empties
// it when it closes cleanly, so a record found by the next open means the last
// session ended without closing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/unique_fd.hpp"
#include "store/projects/error.hpp"

namespace tessal_store::projects::lock {

inline constexpr std::string_view lock_file_name = "tessal.lock";
// Every record begins so; the process id and "}\n" follow.
inline constexpr std::string_view record_prefix = R"({"format":"tessal.project-lock","pid":)";

// What the lock file held when the lock was taken.
struct FoundRecord {
    bool empty = true;                 // the clean-close mark (or a new file)
    std::optional<std::uint32_t> pid;  // when not empty: the holder, if it reads
    bool operator==(const FoundRecord&) const = default;
};

class ProjectLock {
public:
    // Opens (creating it 0644 if absent, never through a link) and locks the
    // folder's lock file without waiting. The record in it is left as found.
    static std::expected<ProjectLock, ProjectError> acquire(const std::filesystem::path& folder);

    int fd() const { return fd_.get(); }
    dev_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    const FoundRecord& found() const { return found_; }
    // Closes the descriptor, which releases the advisory lock; the record
    // stays in the file.
    void drop() { fd_.reset(); }

private:
    ProjectLock(tessal_platform::UniqueFd fd, dev_t device, std::uint64_t inode, FoundRecord found)
        : fd_(std::move(fd)), device_(device), inode_(inode), found_(found) {}

    tessal_platform::UniqueFd fd_;
    dev_t device_;
    std::uint64_t inode_;
    FoundRecord found_;
};

// Whether another session holds the folder's lock now: its `OpenElsewhere`
// (with the holder's process id when its record reads), else none. Creates
// nothing and takes no lock, so it never keeps another from taking the
// folder; a lock file that cannot be opened or looked at reads as free.
std::optional<ProjectError> held_elsewhere(const std::filesystem::path& folder);
// Writes this process's record into the locked file and flushes it.
std::expected<void, ProjectError> claim(int fd);
// Replaces the whole content of the lock file with `bytes` and flushes it.
std::expected<void, ProjectError> write_record(int fd, std::string_view bytes);
// At most the first 256 bytes, invalid UTF-8 replaced by U+FFFD.
std::expected<std::string, ProjectError> read_record(int fd);
// The process id a record text names, if it names one.
std::optional<std::uint32_t> holder(std::string_view text);
// This process's record.
std::string record_of(std::uint32_t pid);
// Whether the folder's "tessal.lock" is still the locked file: a regular file
// with one link and this device and inode. Any failure answers no.
bool names(const std::filesystem::path& folder, dev_t device, std::uint64_t inode);

}  // namespace tessal_store::projects::lock

namespace tessal_store::projects {
using lock::ProjectLock;
}  // namespace tessal_store::projects
