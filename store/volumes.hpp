#pragma once
// Whether a path lies on another volume than the machine's own disk: a card,
// a disk image, an external drive. Nothing the host keeps may lie there.
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tessal_store::volumes {

// True when the path has the prefix "/Volumes", "/System/Volumes/Data/Volumes"
// or "/.vol", or when walking it step by step (symbolic links followed, at
// most 40) meets one of those prefixes or the volumes folder itself by device
// and inode. A step that cannot be read answers false; a link that cannot be
// read, or too many links, true. It never fails. A relative path is walked
// from the current folder.
bool path_reaches_volumes(std::string_view path);

namespace detail {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

// The walk with its surroundings given: `here` is the current folder (an
// absolute path), `volumes` the identity of the volumes folder if it could be
// read.
bool path_reaches_volumes_from(std::string_view path, std::string_view here,
                               std::optional<FolderIdentity> volumes);

}  // namespace detail

}  // namespace tessal_store::volumes
