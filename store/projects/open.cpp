/*
 * Reads and judges the three files of a project folder, then opens a session on it under its lock.
 * Reading comes in three strengths: `read_file` loads a file up to the manifest limit,
 * `read_content` also hashes it and switches to streaming once the file is past the limit, and
 * `digest_file` only hashes. `judge` decodes the saved project and judges both autosaves, reusing
 * an earlier `Judgement` wherever the bytes are unchanged. `open_judged` judges before and again
 * under the lock, then uses the autosave to decide between a ready project and a pending recovery,
 * reporting each completed stage to the observer, which may stop the operation.
 */
#include "store/projects/open.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "store/projects/durable.hpp"
#include "store/projects/volume.hpp"

namespace tessal_store::projects::open {

namespace {

namespace fs = std::filesystem;
using tessal_platform::UniqueFd;

// 1 MiB per read when a file is streamed into a hasher.
constexpr std::size_t stream_piece = 1 << 20;

std::unexpected<ProjectError> refuse(auto variant) { return std::unexpected(ProjectError{std::move(variant)}); }
std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

// An observer's answer to stop becomes an interrupted error that names the transition where it
// stopped.
std::expected<void, ProjectError> report(Transitions& observer, const Transition& transition, const fs::path& path) {
    if (auto go = observer.reached(transition, path); !go) return std::unexpected(interrupted(transition, go.error()));
    return {};
}

// Reads up to `limit` bytes from the descriptor's offset into `out`, which
// grows past its first size (the file's length when it was opened) only when
// the file grew; stops early at the end of the file.
std::expected<void, ProjectError> read_up_to(int fd, std::uint64_t limit, std::uint64_t expected, std::string& out) {
    std::size_t have = 0;
    // One byte more than the length from stat, so growth is seen without an extra resize: a
    // 10-byte file gets 11 bytes of room, the read after the tenth byte returns 0, and the buffer
    // shrinks back to 10.
    out.resize(static_cast<std::size_t>(std::min(limit, expected + 1)));
    for (;;) {
        if (have == out.size()) {
            // At `limit` reading stops even if more remains; callers pass the maximum plus one, so
            // a full buffer shows the file is over the maximum.
            if (have >= limit) break;
            // Room doubles, but is at least 1 MiB and never more than `limit`.
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(have * 2, 1 << 20))));
        }
        const ssize_t got = ::read(fd, out.data() + have, out.size() - have);
        if (got < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            return fail(DiskStage::Read, errno);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    // Trims the spare room down to the bytes actually read.
    out.resize(have);
    return {};
}

// Feeds the rest of the file to the hasher.
std::expected<void, ProjectError> hash_rest(int fd, tessal_platform::Sha256Hasher& hasher) {
    // The 1 MiB buffer is on the heap rather than the stack.
    std::unique_ptr<char[]> buffer(new char[stream_piece]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), stream_piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Read, errno);
        }
        if (got == 0) return {};
        hasher.update(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    }
}

std::expected<std::optional<UniqueFd>, ProjectError> open_project_file(const fs::path& folder, ProjectFile file) {
    auto fd = tessal_platform::open_file(folder / observer::file_name(file), O_RDONLY);
    if (!fd) {
        // A missing file is not an error but an empty answer; other open failures are read errors.
        if (fd.error().code == ENOENT) return std::nullopt;
        return fail(DiskStage::Read, fd.error().code);
    }
    return std::move(*fd);
}

// An autosave or discarded autosave judged, reusing an earlier judgement of
// the same bytes.
std::expected<std::optional<JudgedFile>, ProjectError> judge_file(const fs::path& folder, ProjectFile file,
                                                                   std::optional<JudgedFile>* earlier) {
    auto content = read_content(folder, file);
    if (!content) return std::unexpected(content.error());
    if (!*content) return std::nullopt;
    FileContent& read = **content;
    // Equal digests mean equal bytes, so the earlier judgement is moved out and reused without
    // decoding again.
    if (earlier && *earlier && (*earlier)->digest == read.digest) return std::move(*earlier);
    // A file too large to hold is judged as a TooLarge refusal with its digest, not as an I/O
    // error.
    if (!read.bytes) return JudgedFile{std::unexpected(ManifestRefusal{ManifestRefusal::TooLarge{read.size}}), read.digest};
    return JudgedFile{decode_manifest(*read.bytes, folder), read.digest};
}

bool newer(const std::optional<JudgedFile>& judged) {
    // True only for a file that was decoded and refused for its newer schema.
    return judged && !judged->manifest &&
           std::holds_alternative<ManifestRefusal::NewerSchema>(judged->manifest.error().value);
}

std::optional<Known> known_of(const std::optional<JudgedFile>& judged) {
    if (!judged) return std::nullopt;
    // The revision is known only when the file decoded.
    return Known{judged->digest, judged->manifest ? std::optional(judged->manifest->revision) : std::nullopt};
}

}  // namespace

std::expected<std::optional<std::string>, ProjectError> read_file(const fs::path& folder, ProjectFile file) {
    auto fd = open_project_file(folder, file);
    if (!fd) return std::unexpected(fd.error());
    if (!*fd) return std::nullopt;
    struct stat st{};
    if (::fstat((*fd)->get(), &st) != 0) return fail(DiskStage::Read, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file whose stat size is over the limit is refused before any byte is read.
    if (size > manifest::max_file_bytes)
        return refuse(ProjectError::Unreadable{ManifestRefusal{ManifestRefusal::TooLarge{size}}, file});
    std::string bytes;
    if (auto read = read_up_to((*fd)->get(), manifest::max_file_bytes + 1, size, bytes); !read)
        return std::unexpected(read.error());
    return bytes;
}

std::expected<std::optional<FileContent>, ProjectError> read_content(const fs::path& folder, ProjectFile file) {
    auto fd = open_project_file(folder, file);
    if (!fd) return std::unexpected(fd.error());
    if (!*fd) return std::nullopt;
    struct stat st{};
    if (::fstat((*fd)->get(), &st) != 0) return fail(DiskStage::Read, errno);
    FileContent content;
    // The stat size decides the path: within the limit the bytes are kept and hashed, otherwise
    // only a digest is streamed.
    if (static_cast<std::uint64_t>(st.st_size) <= manifest::max_file_bytes) {
        std::string bytes;
        if (auto read = read_up_to((*fd)->get(), manifest::max_file_bytes + 1, static_cast<std::uint64_t>(st.st_size),
                                   bytes);
            !read)
            return std::unexpected(read.error());
        if (bytes.size() <= manifest::max_file_bytes) {
            content.digest = durable::sha256(bytes);
            content.size = bytes.size();
            content.bytes = std::move(bytes);
            return content;
        }
        // It grew past the limit while it was read: go on as a stream.
        tessal_platform::Sha256Hasher hasher;
        // The bytes already read begin the hash, and the descriptor's offset continues right after
        // them.
        hasher.update(bytes);
        content.size = bytes.size();
        if (auto rest = hash_rest((*fd)->get(), hasher); !rest) return std::unexpected(rest.error());
        content.digest = hasher.finish();
        return content;
    }
    // Too large at open: nothing is kept in memory; the size comes from stat and the digest from
    // streaming the whole file.
    tessal_platform::Sha256Hasher hasher;
    if (auto rest = hash_rest((*fd)->get(), hasher); !rest) return std::unexpected(rest.error());
    content.digest = hasher.finish();
    content.size = static_cast<std::uint64_t>(st.st_size);
    return content;
}

std::expected<std::optional<Sha256Bytes>, ProjectError> digest_file(const fs::path& folder, ProjectFile file) {
    auto fd = open_project_file(folder, file);
    if (!fd) return std::unexpected(fd.error());
    if (!*fd) return std::nullopt;
    tessal_platform::Sha256Hasher hasher;
    if (auto rest = hash_rest((*fd)->get(), hasher); !rest) return std::unexpected(rest.error());
    return hasher.finish();
}

std::expected<Manifest, ProjectError> read_project(const fs::path& folder) {
    std::error_code error;
    // The path is resolved first; when that fails, the folder is reported as NotAFolder.
    const fs::path canonical = fs::canonical(folder, error);
    if (error) return refuse(ProjectError::NotAFolder{});
    auto bytes = read_file(canonical, ProjectFile::Project);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return refuse(ProjectError::NoProject{});
    auto manifest = decode_manifest(**bytes, canonical);
    if (!manifest) return refuse(ProjectError::Unreadable{std::move(manifest.error()), ProjectFile::Project});
    return std::move(*manifest);
}

std::expected<Judgement, ProjectError> judge(const fs::path& folder, Judgement* earlier) {
    auto bytes = read_file(folder, ProjectFile::Project);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return refuse(ProjectError::NoProject{});
    // Under the lock the same bytes are only compared with those judged
    // before it, not decoded or hashed again.
    std::optional<Manifest> saved;
    Sha256Bytes digest;
    // The saved file is compared byte for byte with the earlier one; on a match its decoded
    // manifest is moved out of `earlier` and reused.
    if (earlier && earlier->saved_bytes == **bytes) {
        saved = std::move(earlier->saved);
        digest = earlier->saved_digest;
    } else {
        auto decoded = decode_manifest(**bytes, folder);
        if (!decoded) return refuse(ProjectError::Unreadable{std::move(decoded.error()), ProjectFile::Project});
        saved = std::move(*decoded);
        digest = durable::sha256(**bytes);
    }

    // I/O errors on either autosave stop the judgement, while an undecodable autosave is kept as a
    // judged refusal.
    auto autosave = judge_file(folder, ProjectFile::Autosave, earlier ? &earlier->autosave : nullptr);
    if (!autosave) return std::unexpected(autosave.error());
    auto discarded = judge_file(folder, ProjectFile::DiscardedAutosave, earlier ? &earlier->discarded : nullptr);
    if (!discarded) return std::unexpected(discarded.error());

    // Of all the autosave refusals, only a newer schema refuses the whole project; the others
    // travel on inside the `Judgement`.
    if (newer(*autosave)) return refuse(ProjectError::Unreadable{(*autosave)->manifest.error(), ProjectFile::Autosave});
    if (newer(*discarded))
        return refuse(ProjectError::Unreadable{(*discarded)->manifest.error(), ProjectFile::DiscardedAutosave});
    return Judgement{std::move(*saved), std::move(**bytes), digest, std::move(*autosave), std::move(*discarded)};
}

std::expected<void, ProjectError> remove_stale(ProjectSession& session, Transitions& observer) {
    const fs::path autosave = session.folder() / observer::file_name(ProjectFile::Autosave);
    // The order is unlink, forget the file in the session, sync the folder and only then report,
    // so the stage is reported once the removal has been made durable.
    if (::unlink(autosave.c_str()) != 0) return fail(DiskStage::Remove, errno);
    session.forget(ProjectFile::Autosave);
    if (auto synced = durable::sync_folder(session.folder()); !synced) return synced;
    return report(observer, Transition::of(Stage::AutosaveRemoved), session.folder());
}

std::expected<ReadyProject, ProjectError> PendingRecovery::keep_saved(PendingRecovery recovery,
                                                                      Transitions& observer) {
    // The autosave is set aside through the session before the saved manifest is handed over as
    // ready; on failure the recovery, taken by value, is destroyed with its session.
    if (auto set_aside = recovery.session.discard_autosave(observer); !set_aside)
        return std::unexpected(set_aside.error());
    return ReadyProject{std::move(recovery.session), std::move(recovery.saved)};
}

}  // namespace tessal_store::projects::open

namespace tessal_store::projects::session {

std::expected<std::unique_ptr<Opened>, ProjectError> ProjectSession::open_judged(const std::filesystem::path& path,
                                                                                 Transitions& observer) {
    using namespace open;
    // Everything below works on the canonical path this returns.
    auto canonical = writable_folder(path);
    if (!canonical) return std::unexpected(canonical.error());
    const std::filesystem::path& folder = *canonical;

    // Judged once before the lock, so that no lock file is made in a folder
    // that holds no readable project; everything decided below rests on the
    // judgement made under the lock.
    auto first = judge(folder);
    if (!first) return std::unexpected(first.error());

    auto taken = ProjectLock::acquire(folder);
    if (!taken) return std::unexpected(taken.error());
    if (auto go = report(observer, Transition::of(Stage::LockTaken), folder / lock::lock_file_name); !go)
        return std::unexpected(go.error());
    // The second judgement reuses the first wherever the files' bytes are unchanged.
    auto judged = judge(folder, &*first);
    if (!judged) return std::unexpected(judged.error());
    if (auto claimed = lock::claim(taken->fd()); !claimed) return std::unexpected(claimed.error());
    // After claiming, the lock file at the folder must still name the device and inode that were
    // locked; otherwise the lock is reported lost.
    if (!lock::names(folder, taken->device(), taken->inode())) return refuse(ProjectError::LockLost{});
    // Leftover partial files are removed only once the lock is held and checked.
    auto partials = durable::remove_partials(folder);
    if (!partials) return std::unexpected(partials.error());
    if (auto go = report(observer, Transition::of(Stage::PartialsRemoved), folder); !go)
        return std::unexpected(go.error());

    Judgement& j = *judged;
    std::uint64_t revision = j.saved.revision;
    // The session starts from the higher of the saved and discarded revisions: saved 4 and
    // discarded 6 give 6.
    if (j.discarded && j.discarded->manifest) revision = std::max(revision, j.discarded->manifest->revision);
    const lock::FoundRecord found = taken->found();
    const ProjectId id = j.saved.project.id();
    ProjectSession session(folder, revision, std::move(*taken), id,
                           {Known{j.saved_digest, j.saved.revision}, known_of(j.autosave), known_of(j.discarded)});

    OpenReport report_of{finding::NoAutosave{}, *partials, found};
    // Each branch below calls this at most once, since it moves the session and the saved manifest
    // away.
    auto ready = [&](AutosaveFinding finding) {
        report_of.autosave = std::move(finding);
        return std::make_unique<Opened>(
            Opened{Ready{ReadyProject{std::move(session), std::move(j.saved)}, std::move(report_of)}});
    };

    if (!j.autosave) return ready(finding::NoAutosave{});
    if (!j.autosave->manifest) return ready(finding::UnreadableAutosave{j.autosave->manifest.error()});
    Manifest& autosaved = *j.autosave->manifest;
    if (autosaved.project.id() != id) return ready(finding::OtherProject{});
    // An autosave of the same project that is not newer is stale: with saved 5 and autosave 5 it
    // is removed, once the lock is checked, and reported as Superseded(5).
    if (autosaved.revision <= j.saved.revision) {
        if (!session.lock_holds()) return refuse(ProjectError::LockLost{});
        if (auto removed = remove_stale(session, observer); !removed) return std::unexpected(removed.error());
        return ready(finding::Superseded{autosaved.revision});
    }
    // A newer autosave raises the session's revision to its own and leaves the choice to a pending
    // recovery.
    session.raise_revision(autosaved.revision);
    // Revision and digest are copied first, since `autosaved` is moved into the same call and the
    // order of argument evaluation is unspecified.
    const std::uint64_t autosave_revision = autosaved.revision;
    const auto autosave_digest = j.autosave->digest;
    return std::make_unique<Opened>(Opened{PendingRecovery{std::move(session), std::move(j.saved),
                                                           std::move(autosaved), autosave_revision,
                                                           std::move(report_of), autosave_digest}});
}

}  // namespace tessal_store::projects::session
