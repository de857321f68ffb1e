#pragma once
// A small tmpfs mounted on a fresh folder for the life of a test, to stand in
// for the data volume when a disk must fill up or refuse writes. Needs root;
// the mount is always taken away again, on failure paths too.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tessal_platform::testing {

class Tmpfs {
public:
    // Mounts a tmpfs of `bytes` bytes, optionally with at most `inodes` files;
    // nothing (with the reason in `why`) when it cannot be mounted here.
    static std::optional<Tmpfs> mount(std::uint64_t bytes, std::optional<std::uint64_t> inodes,
                                      std::string& why) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-tmpfs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = std::string("mkdtemp: ") + std::strerror(errno);
            return std::nullopt;
        }
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (inodes) options += ",nr_inodes=" + std::to_string(*inodes);
        if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("mount: ") + std::strerror(errno);
            ::rmdir(pattern.c_str());
            return std::nullopt;
        }
        return Tmpfs(pattern);
    }

    Tmpfs(Tmpfs&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    Tmpfs& operator=(Tmpfs&&) = delete;
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    ~Tmpfs() {
        if (path_.empty()) return;
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }

    const std::filesystem::path& path() const { return path_; }

private:
    explicit Tmpfs(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace tessal_platform::testing
