#include "card/snapshot/passes.hpp"

#include "platform/direct_reads.hpp"
#include "platform/file_times.hpp"
#include "platform/page_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_card::snapshot::passes {
namespace {

using tessal_platform::IoKind;
using tessal_store::snapshots::BlobWriter;
using tessal_store::snapshots::Hasher;
using tessal_store::snapshots::StoreError;

std::uint64_t size_of(const struct stat& status) {
    return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
}

bool same_identity(const struct stat& status, const Item& item) {
    const timespec modified = tessal_platform::modified_time(status);
    return size_of(status) == item.size && modified.tv_sec == item.modified_seconds &&
           modified.tv_nsec == item.modified_nanos && (item.size == 0 || status.st_ino == item.inode);
}

// The check at the end of every read: the file kept its identity and exactly
// its recorded size was read.
bool identity_holds(int file, const Item& item, std::uint64_t bytes_read) {
    struct stat status {};
    if (::fstat(file, &status) != 0) return false;
    return bytes_read == item.size && same_identity(status, item);
}

// Pages already read need not stay in the cache either; a refusal changes
// nothing here.
void drop_cache(int file) { (void)tessal_platform::drop_cached_pages(file); }

IoError store_failure(const StoreError& error) {
    if (const auto* io = error.get<StoreError::Io>()) return IoError{io->error.kind, error.text()};
    return IoError{IoKind::Other, error.text()};
}

// How the reading loop ended.
struct Loop {
    enum class End { Eof, Grew, ReadFailed, Stopped, ConsumerFailed } end;
    std::uint64_t bytes = 0;
    int err = 0;
};

// Reads the whole file in chunks of at most 1 MiB, asking for at most one
// byte more than the recorded size, so that growth shows. `consume` takes
// each chunk and answers false to stop (keeping its own reason). Where the
// file system allows, the reads go straight to the medium (direct reads,
// which a card served in user space answers faster than reads through the
// cache); a request of a length direct reads cannot take, or one the file
// system refuses, goes through the cache, whose pages the caller drops.
template <class Consume>
Loop read_all(int file, const Item& item, const Until* until, Consume&& consume) {
    tessal_platform::DirectBuffer buffer(read_buffer_bytes);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = item.size == most ? most : item.size + 1;
    std::uint64_t bytes = 0;
    bool direct = tessal_platform::start_direct_reads(file);
    for (;;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - bytes, read_buffer_bytes));
        if (direct && (want % tessal_platform::direct_alignment != 0 || bytes % tessal_platform::direct_alignment != 0))
            direct = !tessal_platform::stop_direct_reads(file);
        const ssize_t got = ::read(file, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && direct && tessal_platform::stop_direct_reads(file)) {
                direct = false;
                continue;
            }
            return {Loop::End::ReadFailed, bytes, errno};
        }
        if (got == 0) return {Loop::End::Eof, bytes, 0};
        if (until != nullptr && (*until)()) return {Loop::End::Stopped, bytes, 0};
        if (!consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got))))
            return {Loop::End::ConsumerFailed, bytes, 0};
        bytes += static_cast<std::uint64_t>(got);
        if (bytes > item.size) return {Loop::End::Grew, bytes, 0};
    }
}

// The outcome of a loop that did not reach the end of the file.
template <class Outcome>
Outcome broken(const Loop& loop) {
    switch (loop.end) {
        case Loop::End::Grew: return outcome::Changed{};
        case Loop::End::ReadFailed: return outcome::Unreadable{IoError::from_errno(loop.err)};
        default: return outcome::Unreadable{cancelled()};
    }
}

// The outcome of an opening that gave no open file; none when it did.
template <class Outcome>
std::optional<Outcome> not_open(Opening& opening) {
    if (std::holds_alternative<outcome::Changed>(opening)) return outcome::Changed{};
    if (std::holds_alternative<outcome::Gone>(opening)) return outcome::Gone{};
    if (auto* unreadable = std::get_if<outcome::Unreadable>(&opening)) return std::move(*unreadable);
    return std::nullopt;
}

}  // namespace

IoError cancelled() { return IoError{IoKind::Interrupted, std::string(cancelled_text)}; }

Opening open(const Root& root, const Item& item) {
    auto opened = root.open_file(item.path);
    if (!opened) {
        if (opened.error().code == ENOENT) return outcome::Gone{};
        return outcome::Unreadable{IoError::from_errno(opened.error().code)};
    }
    if (!same_identity(opened->status, item)) return outcome::Changed{};
    // What is read must come from the card, not from an earlier read's cache.
    const bool cached = tessal_platform::drop_cached_pages(opened->file.get()) != 0;
    return outcome::Open{std::move(opened->file), cached};
}

PassOutcome hash_pass_until(const Root& root, const Item& item, const Until& until) {
    auto opening = open(root, item);
    if (auto failed = not_open<PassOutcome>(opening)) return std::move(*failed);
    auto* open_file = &std::get<outcome::Open>(opening);
    Hasher hasher;
    const Loop loop = read_all(open_file->file.get(), item, &until, [&](std::span<const std::uint8_t> chunk) {
        hasher.update(chunk);
        return true;
    });
    drop_cache(open_file->file.get());
    if (loop.end != Loop::End::Eof) return broken<PassOutcome>(loop);
    const Sha256 digest = std::move(hasher).finish();
    if (!identity_holds(open_file->file.get(), item, loop.bytes)) return outcome::Changed{};
    return outcome::Hashed{digest, open_file->cached};
}

PassOutcome hash_pass(const Root& root, const Item& item) {
    static const Until never = [] { return false; };
    return hash_pass_until(root, item, never);
}

std::optional<Sha256> hash_clutter(const Root& root, const Item& item) {
    auto outcome = hash_pass(root, item);
    if (const auto* hashed = std::get_if<outcome::Hashed>(&outcome)) return hashed->digest;
    return std::nullopt;
}

std::expected<StageOutcome, StoreError> stage_pass(const Root& root, const Item& item, BlobWriter& writer,
                                                   const Until& until) {
    auto opening = open(root, item);
    if (auto failed = not_open<StageOutcome>(opening)) return std::move(*failed);
    auto& open_file = std::get<outcome::Open>(opening);

    Hasher hasher;
    std::optional<StoreError> failed;
    const Loop loop = read_all(open_file.file.get(), item, &until, [&](std::span<const std::uint8_t> chunk) {
        hasher.update(chunk);
        if (auto written = writer.write(chunk); !written) {
            failed = std::move(written.error());
            return false;
        }
        return true;
    });
    drop_cache(open_file.file.get());
    if (failed) return std::unexpected(std::move(*failed));
    if (loop.end != Loop::End::Eof) return broken<StageOutcome>(loop);
    const Sha256 digest = std::move(hasher).finish();
    if (!identity_holds(open_file.file.get(), item, loop.bytes)) return outcome::Changed{};
    return outcome::Staged{digest, open_file.cached};
}

StoreOutcome settle(int file, const Item& item, std::uint64_t bytes_read, const Sha256& committed, bool cached) {
    if (!identity_holds(file, item, bytes_read)) return outcome::Changed{};
    return outcome::Stored{committed, cached, false};
}

StoreOutcome store_pass(const Root& root, const Item& item, const Sha256& expected,
                        const tessal_store::snapshots::SnapshotStore& store) {
    auto opening = open(root, item);
    if (auto failed = not_open<StoreOutcome>(opening)) return std::move(*failed);
    auto& open_file = std::get<outcome::Open>(opening);
    const int file = open_file.file.get();

    // A stored blob whose bytes no longer prove its name counts as absent:
    // the file is copied anew and the commit replaces it.
    if (store.blobs.contains(expected, item.size) && store.blobs.verify(expected)) {
        Hasher hasher;
        const Loop loop = read_all(file, item, nullptr, [&](std::span<const std::uint8_t> chunk) {
            hasher.update(chunk);
            return true;
        });
        drop_cache(file);
        if (loop.end != Loop::End::Eof) return broken<StoreOutcome>(loop);
        if (std::move(hasher).finish() != expected) return outcome::Changed{};
        return settle(file, item, loop.bytes, expected, open_file.cached);
    }

    auto writer = store.blobs.writer();
    if (!writer) return outcome::Unreadable{store_failure(writer.error())};
    std::optional<StoreError> failed;
    const Loop loop = read_all(file, item, nullptr, [&](std::span<const std::uint8_t> chunk) {
        if (auto written = writer->write(chunk); !written) {
            failed = std::move(written.error());
            return false;
        }
        return true;
    });
    drop_cache(file);
    if (failed) return outcome::Unreadable{store_failure(*failed)};
    if (loop.end != Loop::End::Eof) return broken<StoreOutcome>(loop);
    auto committed = std::move(*writer).commit(expected);
    if (!committed) {
        if (committed.error().get<StoreError::BlobMismatch>()) return outcome::Changed{};
        return outcome::Unreadable{store_failure(committed.error())};
    }
    auto settled = settle(file, item, loop.bytes, committed->sha256, open_file.cached);
    if (auto* stored = std::get_if<outcome::Stored>(&settled)) stored->added = committed->new_blob;
    return settled;
}

}  // namespace tessal_card::snapshot::passes
