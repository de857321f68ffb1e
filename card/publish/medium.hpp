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

    explicit CardRoot(tessal_platform::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    tessal_platform::UniqueFd fd_;
};

// The name itself when it is a bare file name: not empty, not "." or "..",
// no "/" and no NUL; EINVAL otherwise.
std::expected<std::string_view, MediumError> plain(std::string_view name);

}  // namespace tessal_card::publish::medium
