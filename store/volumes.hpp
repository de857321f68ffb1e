#pragma once
// Whether a path lies on another volume than the machine's own disk: a card,
// a disk image, an external drive. Nothing the host keeps may lie there.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tessal_store::volumes {

// One step of a path walk.
struct Step {
    enum class Kind { Root, Parent, Name } kind;
    std::string name;  // for Name: never empty, never holds "/"
    bool operator==(const Step&) const = default;
};

// The steps of a path: a leading "/" is `Root`, ".." is `Parent`, every other
// component but "." is a `Name`; repeated and trailing separators give
// nothing. Bytes are taken as they are.
std::vector<Step> steps(std::string_view path);

// Whether the path's components begin with all those of "/Volumes",
// "/System/Volumes/Data/Volumes" or (with `with_vol`) "/.vol", byte for
// byte; nothing is resolved, so "/Volumes/../Users" has the prefix.
bool has_volume_prefix(std::string_view path, bool with_vol = true);

// Where a relative path starts.
class FolderIo {
public:
    virtual ~FolderIo() = default;
    // The current folder as an absolute path.
    virtual std::string here() const = 0;
};

// The process's current folder, or "/" when it cannot be read.
class RealFolders final : public FolderIo {
public:
    std::string here() const override;
};

// True when the path has a volume prefix, or when walking it step by step
// (symbolic links followed, at most 40) meets a volume prefix or the volumes
// folder itself by device and inode. A link that cannot be read, or too many
// links, answer true. Past a step that does not exist (or cannot be read) the
// walk goes on by the path's text alone, so that a path which would reach the
// volumes folder once its missing folders are made answers true; a ".." that
// climbs back out of the missing part resumes the walk on the disk. It never
// fails. A relative path is walked from the current folder.
bool path_reaches_volumes(std::string_view path);
bool path_reaches_volumes(std::string_view path, const FolderIo& folders);

namespace detail {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

// The walk with the volumes folder's identity given (none: it could not be
// read, and only the prefixes count).
bool path_reaches_volumes(std::string_view path, const FolderIo& folders, std::optional<FolderIdentity> volumes);

}  // namespace detail

}  // namespace tessal_store::volumes
