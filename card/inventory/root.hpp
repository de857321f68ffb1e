#pragma once
// The one way into a card: an open folder descriptor on the card's root, and
// files below it opened step by step relative to it, never following a
// symbolic link, so that what is read is what the walk of the card saw.
#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tessal_card::inventory::walk {

// A regular file opened below a root, with the status record read from the
// open descriptor (size, modification time, serial number and the rest).
struct OpenedFile {
    tessal_platform::UniqueFd file;
    struct stat status {};
};

class Root {
public:
    // Opens the folder at `path` (a volume's mount path) read-only, as a
    // folder, not following a symbolic link in its last component. A path
    // holding a NUL byte fails with EINVAL.
    static std::expected<Root, tessal_platform::SysError> open(std::string_view path);

    // Opens the regular file at `components` (raw names, not necessarily
    // UTF-8) below the root. Every step is opened without following links; a
    // link met on the way fails with ELOOP. An empty list, a NUL byte in a
    // component, or a last component that is not a regular file fail with
    // EINVAL. The root's own descriptor is only borrowed.
    std::expected<OpenedFile, tessal_platform::SysError> open_file(std::span<const std::string> components) const;

    // The root folder's descriptor, borrowed by the walk.
    int fd() const { return fd_.get(); }

private:
    explicit Root(tessal_platform::UniqueFd fd) : fd_(std::move(fd)) {}
    tessal_platform::UniqueFd fd_;
};

}  // namespace tessal_card::inventory::walk
