/*
 * Stores content-addressed blobs under a root and writes new ones through a hashing temporary.
 * `BlobStore::writer` creates a uniquely named file in `tmp`, and each `BlobWriter::write` both
 * appends to that file and feeds the hasher. `commit` then either keeps a stored blob whose bytes
 * already verify, or calls `publish`, which flushes, renames into `blobs/xx/`, and flushes the
 * folders. `discard` runs after every commit and in the destructor, so a temporary is never left
 * behind by a writer that is dropped or that fails.
 */
#include "store/snapshots/blobs.hpp"

#include "platform/files.hpp"
#include "store/snapshots/io.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_store::snapshots::blobs {

namespace fs = std::filesystem;
using tessal_platform::IoError;
using tessal_platform::IoKind;

namespace {

// Chunk size for `verify`; the one buffer is reused for every read, so a blob of any size is
// hashed in 64 KiB pieces.
constexpr std::size_t verify_read = 65536;

// The error for using a writer whose file is closed; it renders as, for example, "write temporary
// blob <temporary>: already committed".
StoreError already_committed(std::string_view op, const fs::path& temporary) {
    return StoreError::io(op, temporary, IoError{IoKind::Other, "already committed"});
}

}  // namespace

// Each folder is created with its missing parents, and existing folders and their contents are
// kept; the first failure is returned. A root that is a plain file fails at `blobs`, which is
// tried first.
std::expected<BlobStore, StoreError> BlobStore::open(fs::path root) {
    for (const char* folder : {"blobs", "tmp"})
        if (auto made = io::make_folders(root / folder); !made) return std::unexpected(made.error());
    return BlobStore(std::move(root));
}

// The folder is named by the first two hex digits and the file by all 64, so a digest whose text
// starts "ba" lies at root/blobs/ba/ba….
fs::path path_under(const fs::path& root, const Sha256& digest) {
    const std::string hex = digest.to_hex();
    return root / "blobs" / hex.substr(0, 2) / hex;
}

// Only metadata is checked: `stat` follows links, so a symlink to a regular file of the right size
// counts, while a missing path, a directory or a wrong size gives false. Whether the bytes are
// right is left to `verify`.
bool BlobStore::contains(const Sha256& digest, std::uint64_t size) const {
    struct stat st{};
    if (::stat(path_under(digest).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

// Hashes the whole file, including an empty one, and compares the result with its name. An open
// failure keeps the OS error code, and a mismatch is `CorruptBlob`.
std::expected<void, StoreError> BlobStore::verify(const Sha256& digest) const {
    const fs::path path = path_under(digest);
    auto file = tessal_platform::open_file(path, O_RDONLY);
    if (!file) return std::unexpected(StoreError::io_errno(error::op::open_blob, path, file.error().code));
    Hasher hasher;
    std::vector<std::uint8_t> buffer(verify_read);
    for (;;) {
        const ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
        // `errno` is read right after the failing `read`, before any other call can change it.
        if (got < 0) return std::unexpected(StoreError::io_errno(error::op::read_blob, path, errno));
        if (got == 0) break;
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (std::move(hasher).finish() != digest) return std::unexpected(StoreError{StoreError::CorruptBlob{digest}});
    return {};
}

// The counter is atomic, so threads of one process never draw the same number, and the pid in the
// name keeps processes apart. With `O_EXCL`, an existing name is never opened. If `<pid>-5.part`
// exists, the loop takes `<pid>-6.part` and leaves the counter at 7. Any error other than EEXIST
// ends the loop.
std::expected<BlobWriter, StoreError> BlobStore::writer() const {
    for (;;) {
        const std::uint64_t n = NEXT_TEMPORARY.fetch_add(1);
        fs::path temporary = root_ / "tmp" / fmt::format("{}-{}.part", ::getpid(), n);
        auto file = tessal_platform::open_file(temporary, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (file) return BlobWriter(*this, std::move(temporary), std::move(*file));
        if (file.error().code == EEXIST) continue;  // left by an earlier process with our id
        return std::unexpected(StoreError::io_errno(error::op::create_temporary_blob, temporary, file.error().code));
    }
}

// Clearing `other.temporary_exists_` keeps the moved-from writer's destructor from unlinking the
// file this one now owns.
BlobWriter::BlobWriter(BlobWriter&& other) noexcept
    : store_(std::move(other.store_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      hasher_(std::move(other.hasher_)),
      written_(other.written_),
      temporary_exists_(std::exchange(other.temporary_exists_, false)) {}

BlobWriter& BlobWriter::operator=(BlobWriter&& other) noexcept {
    if (this != &other) {
        // This writer's own temporary is removed before it takes over the other's, so it is not
        // leaked.
        discard();
        store_ = std::move(other.store_);
        temporary_ = std::move(other.temporary_);
        file_ = std::move(other.file_);
        hasher_ = std::move(other.hasher_);
        written_ = other.written_;
        temporary_exists_ = std::exchange(other.temporary_exists_, false);
    }
    return *this;
}

BlobWriter::~BlobWriter() { discard(); }

// The file is closed before the name is removed. The exchange makes a second call do nothing, and
// the empty `file_` left behind is what `write`, `commit` and `may_inspect` treat as "already
// committed".
void BlobWriter::discard() {
    file_.reset();
    if (std::exchange(temporary_exists_, false)) ::unlink(temporary_.c_str());
}

// `hasher_` and `written_` change only after `write_all` has written the whole span, so on failure
// they still describe the earlier bytes.
std::expected<void, StoreError> BlobWriter::write(std::span<const std::uint8_t> bytes) {
    if (!file_) return std::unexpected(already_committed(error::op::write_temporary_blob, temporary_));
    if (auto wrote = io::write_all(file_.get(), bytes); !wrote)
        return std::unexpected(StoreError::io(error::op::write_temporary_blob, temporary_, wrote.error()));
    hasher_.update(bytes);
    written_ += bytes.size();
    return {};
}

std::expected<void, StoreError> BlobWriter::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The digest is compared before the committed check, so a mismatch is reported as `BlobMismatch`
// even on a committed writer.
std::expected<void, StoreError> BlobWriter::may_inspect(const Sha256& expected) const {
    const Sha256 actual = hasher_.finish_copy();
    if (actual != expected) return std::unexpected(StoreError{StoreError::BlobMismatch{expected, actual}});
    if (!file_) return std::unexpected(already_committed(error::op::inspect_temporary_blob, temporary_));
    return {};
}

// The result is built first and `discard` runs afterwards whatever it is: on a mismatch, a kept
// blob or a failed publish the temporary is removed, and after a successful rename only the
// descriptor is closed.
std::expected<CommittedBlob, StoreError> BlobWriter::commit(std::optional<Sha256> expected) && {
    if (!file_) return std::unexpected(already_committed(error::op::write_temporary_blob, temporary_));
    const Sha256 digest = hasher_.finish_copy();
    auto result = [&]() -> std::expected<CommittedBlob, StoreError> {
        if (expected && *expected != digest)
            return std::unexpected(StoreError{StoreError::BlobMismatch{*expected, digest}});
        // A stored blob of the right length is kept only when its bytes prove
        // it; a blob damaged in place is replaced by these bytes.
        if (store_.contains(digest, written_) && store_.verify(digest)) return CommittedBlob{digest, written_, false};
        return publish(digest);
    }();
    discard();
    return result;
}

std::expected<CommittedBlob, StoreError> BlobWriter::publish(const Sha256& digest) {
    // The data is flushed before the rename, so the blob's name never points to bytes that are not
    // yet on the device.
    if (auto flushed = tessal_platform::full_flush(file_.get()); !flushed)
        return std::unexpected(StoreError::io_errno(error::op::flush_blob, temporary_, flushed.error().code));
    detail::step("blob flushed");

    const fs::path target = store_.path_under(digest);
    const fs::path folder = target.parent_path();
    auto made = io::make_folders(folder);
    if (!made) return std::unexpected(made.error());

    if (::rename(temporary_.c_str(), target.c_str()) != 0)
        return std::unexpected(StoreError::io_errno(error::op::publish_blob, target, errno));
    // The temporary name no longer exists, so `discard` must not try to unlink it.
    temporary_exists_ = false;
    detail::step("blob renamed");

    // The rename, and a folder made for it, last only once their folders are
    // flushed; a manifest naming this blob must not outlive them.
    if (auto flushed = io::flush_folder(folder, error::op::publish_blob); !flushed)
        return std::unexpected(flushed.error());
    // `*made` is true when `make_folders` created the folder; its new entry then lives in `blobs`,
    // which must be flushed as well.
    if (*made)
        if (auto flushed = io::flush_folder(folder.parent_path(), error::op::publish_blob); !flushed)
            return std::unexpected(flushed.error());
    detail::step("blob published");
    return CommittedBlob{digest, written_, true};
}

}  // namespace tessal_store::snapshots::blobs
