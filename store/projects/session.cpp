/*
 * Creates, writes, saves, sets aside, closes and removes one locked project folder for a
 * ProjectSession. `create_by` makes or takes the folder, takes and claims the lock, and writes
 * revision 1 through `write`. `write` encodes, checks that the lock still holds, checks with
 * `compare` that the file on disk still has the bytes the session knows, and then replaces it.
 * Afterwards it records the new digest in `known_` and raises `revision_`. `next_after` and
 * `compare` rely on those two fields. `save`, `discard_autosave`, `close` and `remove` build on
 * the same checks, and `close` and `remove` end the session by dropping the lock.
 */
#include "store/projects/session.hpp"

#include <cerrno>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "store/projects/durable.hpp"
#include "store/projects/manifest/decode.hpp"
#include "store/projects/open.hpp"
#include "store/projects/volume.hpp"

namespace tessal_store::projects::session {

namespace {

namespace fs = std::filesystem;
using tessal_platform::UniqueFd;

// Wraps one ProjectError alternative as a failed result. `fail` does the same for a disk error,
// tagged with the stage and the errno it came from.
std::unexpected<ProjectError> refuse(auto variant) { return std::unexpected(ProjectError{std::move(variant)}); }
std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

// Asks the observer whether to go on after a transition. A refusal becomes an `interrupted` error
// carrying both the transition and the observer's reason, so the caller stops at that point.
std::expected<void, ProjectError> report(Transitions& observer, const Transition& transition, const fs::path& path) {
    if (auto go = observer.reached(transition, path); !go) return std::unexpected(interrupted(transition, go.error()));
    return {};
}

// Whether anything has the name (a link is not followed).
bool name_taken(const fs::path& path) {
    // Any lstat failure, not only a missing name, reads as free. A dangling link still counts as
    // taken.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder and whether each is a regular file (not following
// links). A failure to open or list is `Disk` (read).
struct Entry {
    std::string name;
    bool regular = false;
};
// The descriptor comes from `open_folder`. The directory stream is read until readdir reports the
// end or an error.
std::expected<std::vector<Entry>, ProjectError> list(const fs::path& folder) {
    auto fd = tessal_platform::open_folder(folder);
    if (!fd) return fail(DiskStage::Read, fd.error().code);
    DIR* listing = ::fdopendir(fd->get());
    if (listing == nullptr) return fail(DiskStage::Read, errno);
    // The descriptor is released only once fdopendir has succeeded, because the stream then owns
    // it and closedir closes it. If fdopendir fails, UniqueFd still closes it. The raw value stays
    // usable for fstatat while the stream is open.
    const int folder_fd = fd->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    std::vector<Entry> out;
    for (;;) {
        // readdir returns null both at the end of the listing and on error, so only a cleared
        // errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) return fail(DiskStage::Read, errno);
            return out;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not fill in d_type. The entry is then checked with fstatat without
        // following links, and a failed stat counts as not regular.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            regular = ::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        out.push_back({std::string(name), regular});
    }
}

}  // namespace

// Delegates to `lock::names` with the device and inode of the locked descriptor. The tests show
// that deleting the lock file makes this false.
bool ProjectSession::lock_holds() const { return lock::names(folder_, lock_.device(), lock_.inode()); }

std::expected<Created, ProjectError> ProjectSession::create_by(const fs::path& path, const Project& project,
                                                               Transitions& observer) {
    // `last_name` splits the path into its parent and final name. A path with no usable last name,
    // such as one ending in "..", is refused as NotAFolder.
    const auto last = last_name(path);
    if (!last) return refuse(ProjectError::NotAFolder{});
    auto canonical_parent = writable_folder(last->parent);
    if (!canonical_parent) return std::unexpected(canonical_parent.error());
    fs::path folder = *canonical_parent / last->name;

    // mkdir's mode is reduced by the umask. On success the parent is synced so the new entry is
    // durable before the observer hears of FolderCreated.
    if (::mkdir(folder.c_str(), 0777) == 0) {
        if (auto synced = durable::sync_folder(*canonical_parent); !synced) return std::unexpected(synced.error());
        if (auto go = report(observer, Transition::of(Stage::FolderCreated), folder); !go)
            return std::unexpected(go.error());
    } else if (errno == EEXIST) {
        // Opening the name as a folder fails when it is an ordinary file, which is refused as
        // FolderExists. The descriptor is closed at once because it served only as that check.
        auto fd = tessal_platform::open_folder(folder);
        if (!fd) return refuse(ProjectError::FolderExists{});
        fd->reset();
        auto entries = list(folder);
        if (!entries) return std::unexpected(entries.error());
        // Only the lock file and names containing ".tessal-partial-" are accepted, which is what
        // an interrupted creation can leave. Any other name, or a name that is not UTF-8, means
        // the folder belongs to something else.
        for (const auto& entry : *entries) {
            if (!tessal_platform::utf8::valid(entry.name)) return refuse(ProjectError::FolderExists{});
            if (entry.name != lock::lock_file_name && entry.name.find(".tessal-partial-") == std::string::npos)
                return refuse(ProjectError::FolderExists{});
        }
    } else {
        return fail(DiskStage::Create, errno);
    }

    // The folder itself is canonicalized now that it exists, so `folder_` holds the resolved path.
    auto canonical = writable_folder(folder);
    if (!canonical) return std::unexpected(canonical.error());
    folder = std::move(*canonical);

    auto taken = ProjectLock::acquire(folder);
    if (!taken) return std::unexpected(taken.error());
    // Claiming records this process in the lock file; the test below finds
    // `lock::record_of(getpid())` there.
    if (auto claimed = lock::claim(taken->fd()); !claimed) return std::unexpected(claimed.error());
    if (auto go = report(observer, Transition::of(Stage::LockTaken), folder / lock::lock_file_name); !go)
        return std::unexpected(go.error());
    // Checked again once the lock is held, so a project.json that appeared after the listing is
    // still refused.
    if (name_taken(folder / "project.json")) return refuse(ProjectError::FolderExists{});

    // The session starts at revision 1 with no known files. `write` then succeeds only because
    // project.json is missing at this point.
    ProjectSession session(folder, 1, std::move(*taken), project.id(), {});
    auto saved = session.write(ProjectFile::Project, project, 1, observer);
    if (!saved) return std::unexpected(saved.error());
    return Created{std::move(session), std::move(*saved)};
}

std::expected<std::uint64_t, ProjectError> ProjectSession::next(const Project& project) const {
    return next_after(project, true);
}

std::expected<std::uint64_t, ProjectError> ProjectSession::next_after(const Project& project,
                                                                      bool with_project_file) const {
    // The result is one above the highest of `revision_` and every project file that decodes.
    // Files that are missing, unreadable or fail to decode are skipped, not reported. For example,
    // with `revision_` at 1 and an autosave at 5, the answer is 6.
    if (project.id() != project_) return refuse(ProjectError::WrongProject{});
    std::uint64_t revision = revision_;
    for (ProjectFile file : {ProjectFile::Project, ProjectFile::Autosave, ProjectFile::DiscardedAutosave}) {
        if (file == ProjectFile::Project && !with_project_file) continue;
        // Bytes this session wrote or read are not decoded again: their
        // digest tells them, and the session knows their revision.
        const auto& known = known_[index(file)];
        if (known) {
            // `digest_file` yields an optional digest, which is empty when the file is missing.
            auto digest = open::digest_file(folder_, file);
            if (digest && *digest && **digest == known->digest) {
                if (known->revision) revision = std::max(revision, *known->revision);
                continue;
            }
        }
        auto bytes = open::read_file(folder_, file);
        if (!bytes || !*bytes) continue;
        if (auto manifest = decode_manifest(**bytes, folder_)) revision = std::max(revision, manifest->revision);
    }
    // Adding one to the largest value would wrap to zero, so that case is refused instead.
    if (revision == std::numeric_limits<std::uint64_t>::max()) return refuse(ProjectError::RevisionsExhausted{});
    return revision + 1;
}

std::expected<void, ProjectError> ProjectSession::compare(ProjectFile file) const {
    // A failure to hash is returned as is, and a missing file may always be replaced.
    auto digest = open::digest_file(folder_, file);
    if (!digest) return std::unexpected(digest.error());
    if (!*digest) return {};
    const auto& known = known_[index(file)];
    // Bytes the session knows never declare a newer schema (the open stops
    // at such a file), so only other bytes are looked into.
    if (known && known->digest == **digest) return {};
    // For unknown bytes, a newer schema is reported as Unreadable, and a disk error while reading
    // is passed on. Every other case becomes ChangedOnDisk, for example an autosave holding "{}".
    auto bytes = open::read_file(folder_, file);
    if (bytes && *bytes) {
        auto envelope = manifest::decode::envelope(**bytes);
        if (!envelope && std::holds_alternative<ManifestRefusal::NewerSchema>(envelope.error().value))
            return refuse(ProjectError::Unreadable{envelope.error(), file});
    } else if (!bytes && bytes.error().is<ProjectError::Disk>()) {
        return std::unexpected(bytes.error());
    }
    // A file too large to read could only be refused as TooLarge.
    return refuse(ProjectError::ChangedOnDisk{file});
}

std::expected<Saved, ProjectError> ProjectSession::write(ProjectFile file, const Project& project,
                                                         std::uint64_t revision, Transitions& observer) {
    // The order matters. Encoding comes first, so an unencodable project never touches the disk.
    // Next the lock is checked, then `compare`, and only then is the file replaced.
    auto bytes = encode_manifest(project, revision, folder_);
    if (!bytes) return refuse(ProjectError::Unwritable{std::move(bytes.error())});
    if (!lock_holds()) return refuse(ProjectError::LockLost{});
    if (auto same = compare(file); !same) return std::unexpected(same.error());

    auto replaced = durable::replace(folder_, file, *bytes, observer);
    if (!replaced) {
        // The replacement can fail after the new bytes are already in place. The session still
        // records their digest, computed from the encoded bytes, and their revision, so its own
        // file is not later mistaken for a foreign one.
        if (replaced.error().placed) {
            known_[index(file)] = Known{durable::sha256(*bytes), revision};
            revision_ = std::max(revision_, revision);
        }
        return std::unexpected(std::move(replaced.error().error));
    }
    known_[index(file)] = Known{*replaced, revision};
    revision_ = std::max(revision_, revision);
    return Saved{{}, revision, *replaced, bytes->size(), file};
}

std::expected<Saved, ProjectError> ProjectSession::save(const Project& project, Transitions& observer) {
    // project.json is replaced only while it holds the bytes this session
    // knows, whose revision the session already counts: the next revision
    // is found without reading it. When the write fails, the answer is the
    // one a look at every file would have given first.
    auto revision = next_after(project, false);
    if (!revision) return std::unexpected(revision.error());
    auto saved = write(ProjectFile::Project, project, *revision, observer);
    // `next` also reads project.json, so its error takes precedence over the write's. For example,
    // a foreign project.json at the largest revision gives RevisionsExhausted rather than
    // ChangedOnDisk.
    if (!saved) {
        if (auto whole = next(project); !whole) return std::unexpected(whole.error());
        return saved;
    }

    // The autosaves are superseded by the new save. A missing autosave is simply forgotten.
    for (ProjectFile file : {ProjectFile::Autosave, ProjectFile::DiscardedAutosave}) {
        const fs::path path = folder_ / observer::file_name(file);
        if (!name_taken(path)) {
            forget(file);
            continue;
        }
        // Each autosave is unlinked only after the lock and `compare` both pass; the short-circuit
        // keeps that order. Anything not removed is listed in `kept` rather than failing the save.
        const bool removed = lock_holds() && compare(file).has_value() && ::unlink(path.c_str()) == 0;
        if (removed)
            forget(file);
        else
            saved->kept.push_back(file);
    }
    // The observer's answer is ignored here. If the folder sync fails, the report is skipped, but
    // the save still succeeds.
    if (durable::sync_folder(folder_)) (void)observer.reached(Transition::of(Stage::AutosaveRemoved), folder_);
    return saved;
}

std::expected<void, ProjectError> ProjectSession::discard_autosave(Transitions& observer) {
    if (!lock_holds()) return refuse(ProjectError::LockLost{});
    const fs::path autosave = folder_ / observer::file_name(ProjectFile::Autosave);
    const fs::path discarded = folder_ / observer::file_name(ProjectFile::DiscardedAutosave);
    // With no autosave there is nothing to do, and the observer is not told anything.
    if (!name_taken(autosave)) return {};
    if (auto same = compare(ProjectFile::Autosave); !same) return same;
    // The destination is compared too, so a discarded autosave changed by someone else is never
    // overwritten by the rename.
    if (auto same = compare(ProjectFile::DiscardedAutosave); !same) return same;
    if (::rename(autosave.c_str(), discarded.c_str()) != 0) {
        // The autosave disappearing between the checks and the rename counts as success.
        if (errno == ENOENT) return {};
        return fail(DiskStage::Replace, errno);
    }
    // A rename keeps the file's content, so the known digest and revision move with it. That lets
    // a later discard replace this file.
    known_[index(ProjectFile::DiscardedAutosave)] = known_[index(ProjectFile::Autosave)];
    known_[index(ProjectFile::Autosave)].reset();
    if (auto synced = durable::sync_folder(folder_); !synced) return synced;
    return report(observer, Transition::of(Stage::AutosaveSetAside), discarded);
}

std::expected<void, ProjectError> ProjectSession::close_lock() {
    // Writing an empty record is the clean-close mark. When that write fails, unlocking is skipped
    // and the mark's error is returned.
    std::expected<void, ProjectError> answer = lock::write_record(lock_.fd(), "");
    if (answer) {
        for (;;) {
            if (::flock(lock_.fd(), LOCK_UN) == 0) break;
            // flock is retried when interrupted by a signal. Any other failure becomes Disk(Lock).
            if (errno == EINTR) continue;
            answer = fail(DiskStage::Lock, errno);
            break;
        }
    }
    // `lock_.drop()` runs on every path, whatever the earlier steps returned.
    lock_.drop();
    return answer;
}

std::expected<void, ProjectError> ProjectSession::close(bool set_aside, Transitions& observer) && {
    std::expected<void, ProjectError> set = {};
    if (set_aside) set = discard_autosave(observer);
    // The lock is closed even when setting the autosave aside failed. The set-aside error is then
    // the one returned.
    auto closed = close_lock();
    if (!set) return set;
    return closed;
}

std::expected<void, ProjectError> ProjectSession::remove(Transitions& observer) && {
    // The folder may hold only regular, UTF-8-named files of this session: the lock, the three
    // manifests, and manifest partials. Each manifest must also still pass `compare`. Anything
    // else refuses the whole removal.
    auto checked = [&]() -> std::expected<void, ProjectError> {
        if (!lock_holds()) return refuse(ProjectError::LockLost{});
        auto entries = list(folder_);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            const bool own = entry.name == lock::lock_file_name || entry.name == "project.json" ||
                             entry.name == "autosave.json" || entry.name == "discarded-autosave.json" ||
                             durable::partial_of_a_manifest(entry.name);
            if (!entry.regular || !own || !tessal_platform::utf8::valid(entry.name))
                return refuse(ProjectError::FolderExists{});
        }
        for (ProjectFile file : {ProjectFile::DiscardedAutosave, ProjectFile::Autosave, ProjectFile::Project})
            if (auto same = compare(file); !same) return same;
        return {};
    }();
    // On refusal nothing is deleted, and the folder keeps its files with the clean-close mark
    // written.
    if (!checked) {
        (void)close_lock();
        return checked;
    }

    auto removed = [&]() -> std::expected<void, ProjectError> {
        auto remove_file = [&](ProjectFile file) -> std::expected<void, ProjectError> {
            // A file that is already missing is skipped without a report. Each deletion is synced
            // before its FileRemoved transition.
            if (::unlink((folder_ / observer::file_name(file)).c_str()) != 0) {
                if (errno == ENOENT) return {};
                return fail(DiskStage::Remove, errno);
            }
            if (auto synced = durable::sync_folder(folder_); !synced) return synced;
            return report(observer, Transition::of(Stage::FileRemoved, file), folder_);
        };
        // The autosaves and partials go first and project.json last. The lock file is unlinked
        // only after a fresh lock check, and the folder is removed after that.
        if (auto done = remove_file(ProjectFile::Autosave); !done) return done;
        if (auto done = remove_file(ProjectFile::DiscardedAutosave); !done) return done;
        if (auto partials = durable::remove_partials(folder_); !partials) return std::unexpected(partials.error());
        if (auto done = remove_file(ProjectFile::Project); !done) return done;
        if (!lock_holds()) return refuse(ProjectError::LockLost{});
        if (::unlink((folder_ / lock::lock_file_name).c_str()) != 0) return fail(DiskStage::Remove, errno);
        if (::rmdir(folder_.c_str()) != 0) return fail(DiskStage::Remove, errno);
        // The parent sync is skipped when the folder has no distinct parent, as at the root.
        if (folder_.has_parent_path() && folder_.parent_path() != folder_)
            if (auto synced = durable::sync_folder(folder_.parent_path()); !synced) return synced;
        return report(observer, Transition::of(Stage::FolderRemoved), folder_);
    }();
    // On this path the lock is dropped without `close_lock`, so no clean-close mark is written.
    lock_.drop();
    return removed;
}

}  // namespace tessal_store::projects::session
