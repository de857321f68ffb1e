/*
 * Claims a folder by its marker file and writes records durably. A record goes to a partial file
 * opened exclusively, is written in full and flushed, and is then hard-linked to its final name;
 * the partial is unlinked afterwards. Because the link fails when the final name exists, a record
 * is never overwritten. Failed system calls become RecordWrite failures while a record is written,
 * and Io failures otherwise.
 */
#include "render/audition/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "render/output/partial.hpp"

namespace tessal_render::audition::files {

// fetch_add is atomic, so concurrent writers in one process each get their own number, which goes
// to partial_name with the process id.
std::atomic<std::uint64_t> PARTIAL{0};

namespace {

using tessal_platform::SysError;

// Writes every byte, going on after short writes and interruptions.
std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        // A write that accepts nothing would otherwise loop forever. It becomes SysError 0, which
        // record_write and io map to WriteZero.
        if (n == 0) return std::unexpected(SysError{0});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

CacheError record_write(const SysError& e) {
    // A write that accepted nothing has no error number of its own.
    if (e.code == 0) return cache_error::RecordWrite{IoKind::WriteZero};
    return cache_error::RecordWrite{tessal_platform::io_kind_of_errno(e.code)};
}

CacheError io(const SysError& e) {
    if (e.code == 0) return cache_error::Io{IoKind::WriteZero};
    return io_error(e);
}

// The marker's bytes; none when it does not exist; an error otherwise.
std::expected<std::optional<std::string>, SysError> read_marker(const std::filesystem::path& path) {
    auto bytes = tessal_platform::read_whole(path);
    if (!bytes) {
        // Only ENOENT means there is no marker. Any other failure is reported; the tests show a
        // directory in the marker's place failing as IsADirectory.
        if (bytes.error().code == ENOENT) return std::optional<std::string>();
        return std::unexpected(bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

// Whether the folder lists anything but "." and ".."; an error reading the
// first entry counts as something.
std::expected<bool, SysError> holds_anything(const std::filesystem::path& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return std::unexpected(SysError{errno});
    bool found = false;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            // readdir returns null both at the end and on error. Zeroing errno before each call
            // tells the two apart, and an error counts as content, so an unreadable folder is
            // never claimed.
            found = errno != 0;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::expected<void, CacheError> claim(const std::filesystem::path& root) {
    const auto marker = root / marker_name;
    auto read = read_marker(marker);
    if (!read) return std::unexpected(io(read.error()));
    if (*read) {
        if (!tessal_platform::utf8::valid(**read)) return std::unexpected(cache_error::Io{IoKind::InvalidData});
        // The comparison is exact, so a missing line feed, a carriage return or a second line all
        // make the folder Foreign.
        if (**read == marker_bytes) return {};
        return std::unexpected(cache_error::Foreign{});
    }
    auto anything = holds_anything(root);
    if (!anything) return std::unexpected(io(anything.error()));
    if (*anything) return std::unexpected(cache_error::Foreign{});
    // With O_EXCL, a marker that another opener created in the meantime fails this claim instead
    // of being overwritten.
    auto fd = tessal_platform::open_file(marker, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::unexpected(io(fd.error()));
    if (auto w = write_all(fd->get(), marker_bytes); !w) return std::unexpected(io(w.error()));
    if (auto f = tessal_platform::full_flush(fd->get()); !f) return std::unexpected(io(f.error()));
    return {};
}

std::expected<void, CacheError> write_record(const std::filesystem::path& path, const Record& record) {
    const std::string name = tessal_platform::utf8::lossy(path.filename().native());
    // A path that ends in a separator has an empty file name, and it is refused before anything is
    // created.
    if (name.empty() || name == "." || name == "..") return std::unexpected(cache_error::InvalidPath{});
    const auto partial = path.parent_path() /
                         output::partial::partial_name(name, static_cast<long>(::getpid()), PARTIAL.fetch_add(1));
    auto fd = tessal_platform::open_file(partial, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::unexpected(record_write(fd.error()));
    std::optional<CacheError> failed;
    if (auto w = write_all(fd->get(), record.encode()); !w)
        failed = record_write(w.error());
    else if (auto f = tessal_platform::full_flush(fd->get()); !f)
        failed = record_write(f.error());
    else if (::link(partial.c_str(), path.c_str()) != 0)
        failed = record_write(SysError{errno});
    // The descriptor is closed and the partial unlinked on every path, success included. After a
    // successful link the record lives under its own name, so dropping the partial's name leaves
    // exactly one link.
    fd->reset();
    ::unlink(partial.c_str());
    if (failed) return std::unexpected(*failed);
    return {};
}

}  // namespace tessal_render::audition::files
