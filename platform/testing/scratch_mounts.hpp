#pragma once
// File systems that a test makes and mounts for itself: an image formatted by
// a mkfs program and mounted through a loop device, or an overlay of two
// folders. They are mounted in a mount namespace of the process's own, so no
// other process sees them and they go with the process even when it dies.
// Needs root; every mount is taken away again, on failure paths too.
#include "platform/testing/programs.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tessal_platform::testing {

// Moves the process into a mount namespace of its own the first time; later
// calls find it there. Call it while the process has a single thread.
inline std::expected<void, std::string> own_mount_namespace() {
    static bool entered = false;
    if (entered) return {};
    if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(std::string("unshare: ") + std::strerror(errno));
    // Without this the test's mounts would show in the namespace it came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::unexpected(std::string("making / private: ") + std::strerror(errno));
    entered = true;
    return {};
}

// How running the program failed, with what it said; empty when it ended
// with status 0.
inline std::string failure_of(const std::vector<std::string>& argv) {
    const ProgramRun run = run_program(argv);
    if (run.status == 0) return {};
    return argv[0] + " ended with status " + std::to_string(run.status) + ": " + run.err + run.out;
}

// Whether the running kernel can mount file systems of this type now.
inline bool kernel_mounts(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    for (std::string line; std::getline(in, line);)
        if (line.ends_with("\t" + type)) return true;
    return false;
}

// A file system mounted on a fresh folder for the life of the object.
class ScratchMount {
public:
    // Formats an image of `mib` MiB at `image` with `mkfs` (the program and
    // its options; the image's path is added) and mounts it through a loop
    // device.
    static std::expected<ScratchMount, std::string> image(const std::filesystem::path& image,
                                                          std::vector<std::string> mkfs, std::uint64_t mib) {
        {
            std::ofstream file(image, std::ios::binary);
            if (!file) return std::unexpected("cannot create " + image.string());
        }
        if (::truncate(image.c_str(), static_cast<off_t>(mib) << 20) != 0)
            return std::unexpected("cannot size " + image.string() + ": " + std::strerror(errno));
        mkfs.push_back(image.string());
        if (auto failed = failure_of(mkfs); !failed.empty()) return std::unexpected(failed);
        auto folder = fresh_folder();
        if (!folder) return std::unexpected(folder.error());
        ScratchMount mounted(*folder);
        if (auto failed = failure_of({"/usr/bin/mount", "-o", "loop", image.string(), folder->string()});
            !failed.empty())
            return std::unexpected(failed);
        mounted.mounted_ = true;
        return mounted;
    }

    // An overlay of `lower` under `upper`, with `work` (an empty folder on
    // the file system of `upper`) for the overlay's own use.
    static std::expected<ScratchMount, std::string> overlay(const std::filesystem::path& lower,
                                                            const std::filesystem::path& upper,
                                                            const std::filesystem::path& work) {
        auto folder = fresh_folder();
        if (!folder) return std::unexpected(folder.error());
        ScratchMount mounted(*folder);
        const std::string options =
            "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        if (::mount("overlay", folder->c_str(), "overlay", 0, options.c_str()) != 0)
            return std::unexpected(std::string("mounting an overlay: ") + std::strerror(errno));
        mounted.mounted_ = true;
        return mounted;
    }

    ScratchMount(ScratchMount&& other) noexcept
        : path_(std::move(other.path_)), mounted_(std::exchange(other.mounted_, false)) {
        other.path_.clear();
    }
    ScratchMount& operator=(ScratchMount&&) = delete;
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount() {
        if (path_.empty()) return;
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchMount(std::filesystem::path path) : path_(std::move(path)) {}

    static std::expected<std::filesystem::path, std::string> fresh_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-mount-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
        return pattern;
    }

    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace tessal_platform::testing
