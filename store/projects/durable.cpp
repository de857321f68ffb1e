/*
 * Replaces a project file through a hidden partial file beside it. create_partial makes a uniquely
 * named file; replace writes the bytes, flushes them, reads them back and compares, renames the
 * partial over the target, then flushes the folder, and reports each stage to the observer, which
 * may stop it. Once the partial exists, any failure before the rename closes and unlinks it and
 * answers placed false; after the rename, failures answer placed true and the new file stays.
 * remove_partials deletes leftover partials that partial_of_a_manifest recognizes, and
 * partial_counter is shared by every call in the process.
 */
#include "store/projects/durable.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace tessal_store::projects::durable {

namespace {

using tessal_platform::IoKind;
using tessal_platform::UniqueFd;

// How many counter values create_partial tries before it answers AlreadyExists.
constexpr int partial_attempts = 16;
// Read-back chunk: 1 << 20 = 1048576 bytes, allocated on the heap once per reads_back call.
constexpr std::size_t read_piece = 1 << 20;

// fetch_add gives each attempt in the process its own value, so two threads never try the same
// name, and the PID in the name keeps processes apart.
std::atomic<std::uint64_t> partial_counter{0};

std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

std::expected<void, ProjectError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each call is capped at INT_MAX bytes. A short write only moves the view forward and the
        // loop asks again, EINTR retries, and a write that makes no progress ends as WriteZero
        // instead of looping forever.
        const ssize_t put = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), INT_MAX));
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Write, errno);
        }
        if (put == 0) return std::unexpected(ProjectError{ProjectError::Disk{DiskStage::Write, IoKind::WriteZero}});
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// Whether the file, read back whole through a fresh descriptor, holds
// exactly `bytes`: the same bytes, so the same SHA-256.
std::expected<bool, ProjectError> reads_back(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = tessal_platform::open_file(path, O_RDONLY);
    if (!fd) return fail(DiskStage::Read, fd.error().code);
    std::unique_ptr<char[]> buffer(new char[read_piece]);
    // `at` counts every byte the file yields. The loop keeps reading to end of file even after a
    // mismatch, so `same` only decides whether memcmp still runs.
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t got = ::read(fd->get(), buffer.get(), read_piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Read, errno);
        }
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        // The bounds check comes before memcmp so a longer file never compares past the view: with
        // bytes "abc" and a 4-byte file, at 0 + n 4 > 3 sets same to false.
        if (same && (at + n > bytes.size() || std::memcmp(buffer.get(), bytes.data() + at, n) != 0)) same = false;
        at += n;
    }
    // Both tests are needed. A file "ab" against bytes "abc" passes every memcmp but ends with at
    // 2 ≠ 3, so it answers false.
    return same && at == bytes.size();
}

}  // namespace

std::expected<Partial, ProjectError> create_partial(const std::filesystem::path& folder, std::string_view name) {
    // Example: name "project.json" in process 4242 with counter 7 gives
    // ".project.json.tessal-partial-4242-7". The leading dot and the marker are what
    // partial_of_a_manifest later looks for.
    std::string stem = ".";
    stem += name;
    stem += ".tessal-partial-";
    stem += std::to_string(::getpid());
    stem += '-';
    for (int attempt = 0; attempt < partial_attempts; ++attempt) {
        const std::uint64_t n = partial_counter.fetch_add(1);
        auto path = folder / (stem + std::to_string(n));
        // O_EXCL makes creation fail with EEXIST on any existing name, so an existing file is
        // never opened. Only EEXIST moves on to the next counter value; any other error ends at
        // once as a Create failure.
        auto fd = tessal_platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd) return Partial{std::move(path), std::move(*fd)};
        if (fd.error().code != EEXIST) return fail(DiskStage::Create, fd.error().code);
    }
    // Reached only when all 16 attempts met an existing name.
    return std::unexpected(ProjectError{ProjectError::Disk{DiskStage::Create, IoKind::AlreadyExists}});
}

std::expected<Sha256Bytes, ReplaceFailure> replace(const std::filesystem::path& folder, ProjectFile file,
                                                   std::string_view bytes, Transitions& observer) {
    const auto name = observer::file_name(file);
    const auto target = folder / name;
    auto made = create_partial(folder, name);
    // Nothing was created yet, so there is nothing to remove.
    if (!made) return std::unexpected(ReplaceFailure{std::move(made.error()), false});
    Partial partial = std::move(*made);

    // Before the rename: close the descriptor, remove the partial, answer.
    auto unplaced = [&](ProjectError error) {
        // The descriptor closes before the unlink, and an unlink failure is ignored so the caller
        // sees the first error.
        partial.fd.reset();
        ::unlink(partial.path.c_str());
        return std::unexpected(ReplaceFailure{std::move(error), false});
    };
    // After each stage the observer decides whether to go on; a refusal becomes Interrupted,
    // carrying this stage's transition for `file` and the kind the observer gave.
    auto report = [&](Stage stage, const std::filesystem::path& path) -> std::expected<void, ProjectError> {
        const auto transition = Transition::of(stage, file);
        if (auto go = observer.reached(transition, path); !go) return std::unexpected(interrupted(transition, go.error()));
        return {};
    };

    if (auto written = write_all(partial.fd.get(), bytes); !written) return unplaced(written.error());
    // The digest is taken while the device writes.
    tessal_platform::start_writeback(partial.fd.get());
    if (auto go = report(Stage::PartialWritten, partial.path); !go) return unplaced(go.error());
    // The digest is of the input bytes, not of the file. reads_back later proves the file holds
    // exactly these bytes, so the value is also the digest of what the target ends up holding.
    const Sha256Bytes digest = sha256(bytes);
    if (auto flushed = tessal_platform::full_flush(partial.fd.get()); !flushed)
        return unplaced(io_error(DiskStage::Sync, flushed.error()));
    // The write descriptor is closed before verification, so the read-back goes through a new
    // descriptor opened by path.
    partial.fd.reset();
    if (auto go = report(Stage::PartialSynced, partial.path); !go) return unplaced(go.error());

    auto same = reads_back(partial.path, bytes);
    if (!same) return unplaced(same.error());
    // A read error keeps its own Disk error; only a successful read that differs becomes
    // VerifyFailed.
    if (!*same) return unplaced(ProjectError{ProjectError::VerifyFailed{file}});
    if (auto go = report(Stage::PartialVerified, partial.path); !go) return unplaced(go.error());

    // The partial sits in the same folder as the target, so the rename swaps the name in one step.
    // If it fails, for example because a non-empty folder holds the target's name, the partial is
    // still removed.
    if (::rename(partial.path.c_str(), target.c_str()) != 0) return unplaced(io_error(DiskStage::Replace, errno));

    // After the rename the partial's name is gone, so these failures only mark placed true: the
    // target already holds the new bytes.
    auto placed = [](ProjectError error) { return std::unexpected(ReplaceFailure{std::move(error), true}); };
    if (auto go = report(Stage::Placed, target); !go) return placed(go.error());
    // The folder flush makes the rename itself durable, not only the file's contents.
    if (auto synced = sync_folder(folder); !synced) return placed(synced.error());
    if (auto go = report(Stage::FolderSynced, target); !go) return placed(go.error());
    return digest;
}

std::expected<void, ProjectError> sync_folder(const std::filesystem::path& folder) {
    if (auto flushed = tessal_platform::full_flush_folder(folder); !flushed)
        return fail(DiskStage::Sync, flushed.error().code);
    return {};
}

std::expected<std::uint64_t, ProjectError> remove_partials(const std::filesystem::path& folder) {
    auto fd = tessal_platform::open_folder(folder);
    if (!fd) return fail(DiskStage::Read, fd.error().code);
    // On success fdopendir takes over the descriptor, so release() hands it on and closedir closes
    // it. On failure UniqueFd still owns it and closes it.
    DIR* listing = ::fdopendir(fd->get());
    if (listing == nullptr) return fail(DiskStage::Read, errno);
    const int folder_fd = fd->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);

    std::uint64_t removed = 0;
    for (;;) {
        // Clearing errno tells the two nullptr results apart: end of listing leaves it 0, an error
        // sets it.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) return fail(DiskStage::Read, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        // Names that are not valid UTF-8 are skipped.
        if (!tessal_platform::utf8::valid(name) || !partial_of_a_manifest(name)) continue;
        bool regular = entry->d_type == DT_REG;
        // When the listing gives no type, fstatat without following links decides. An entry that
        // vanished in the meantime is skipped rather than failing the whole pass.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            regular = S_ISREG(st.st_mode);
        }
        // Symlinks and folders with a partial's name stay in place.
        if (!regular) continue;
        if (::unlinkat(folder_fd, entry->d_name, 0) != 0) return fail(DiskStage::Remove, errno);
        ++removed;
    }
    // The folder is flushed only when an entry was removed; with zero removals nothing changed.
    if (removed > 0)
        if (auto synced = sync_folder(folder); !synced) return std::unexpected(synced.error());
    return removed;
}

bool partial_of_a_manifest(std::string_view name) {
    if (!name.starts_with('.')) return false;
    name.remove_prefix(1);
    // Example: ".autosave.json.tessal-partial-9-3" loses its dot, starts with "autosave.json", and
    // the rest begins with the marker. Whatever follows the marker is accepted, so a suffix such
    // as "x" matches too.
    for (std::string_view target : {"project.json", "autosave.json", "discarded-autosave.json"}) {
        if (name.starts_with(target) && name.substr(target.size()).starts_with(".tessal-partial-")) return true;
    }
    return false;
}

Sha256Bytes sha256(std::string_view bytes) { return tessal_platform::sha256(bytes); }

}  // namespace tessal_store::projects::durable
