/*
 * Copies a project and all its source files into a new folder that did not exist before. collect
 * checks the destination, then asks problems_of whether every span uses its source's current
 * version and every source file is still a regular file of the recorded size. Only when there are
 * no problems does it take a staging folder beside the destination. fill copies each source into
 * the staging folder's sources folder while hashing it, writes a manifest whose locators name the
 * copies, and verify_folder reopens the result and checks it against what was written. The staging
 * lock file is then removed and the folder renamed onto the destination; each failure before that
 * removes the staging folder, and the observer, told each step, may stop any step before
 * placement.
 */
#include "store/projects/collect.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/rename.hpp"
#include "platform/utf8.hpp"
#include "store/projects/durable.hpp"
#include "store/projects/open.hpp"
#include "store/projects/staging.hpp"
#include "store/projects/volume.hpp"
#include "store/sources/io.hpp"

namespace tessal_store::projects::collect {

namespace {

namespace fs = std::filesystem;
using sources::SourceId;
using tessal_platform::UniqueFd;

// The longest copy name kept in full, in bytes; a longer one falls back to the id and extension.
constexpr std::size_t longest_name = 255;
constexpr std::size_t longest_extension = 16;

std::unexpected<ProjectError> refuse(auto variant) { return std::unexpected(ProjectError{std::move(variant)}); }
std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

// An observer that declines a transition becomes an interrupted error naming that transition,
// which the caller returns to stop the work.
std::expected<void, ProjectError> report(Transitions& observer, const Transition& transition, const fs::path& path) {
    if (auto go = observer.reached(transition, path); !go) return std::unexpected(interrupted(transition, go.error()));
    return {};
}

// The components of a path, for comparing two paths component by component.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // Empty components are dropped, so "/a//b/" and "a/b" both give {"a", "b"}; the <= lets a
    // final component that has no slash after it be taken.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Why a project cannot be collected yet, in the order they are found; an
// unknown current version ends the search with its own answer.
std::expected<std::vector<CollectProblem>, ProjectError> problems_of(const Project& project) {
    const auto& registry = project.sources();
    std::vector<CollectProblem> problems;
    for (const auto& reel : project.reels()) {
        // Kept per reel, so a version is told once for each reel that uses it.
        std::set<tessal_reel::SourceVersionId> told;
        for (const auto& splice : reel.revision().splices()) {
            for (const auto& span : splice.spans) {
                const auto* source_span = span.source();
                if (!source_span) continue;
                const auto version = source_span->version().id;
                const auto owner = registry.owner(version);
                const auto current = owner ? registry.current_version(*owner) : std::nullopt;
                // A version counts as current only when it has a record, its source has a current
                // version and that is this version; a version without an owner is therefore
                // reported too.
                const bool current_one = registry.record(version) && current && current->id == version;
                if (!current_one && told.insert(version).second)
                    problems.push_back({CollectProblem::OlderVersion{reel.id(), version}});
            }
        }
    }
    // A source with no current record ends the search at once with current_identity's
    // NotCollectable error instead of joining the list.
    for (const SourceId id : registry.source_ids(0, registry.source_count())) {
        auto identity = current_identity(registry, id);
        if (!identity) return std::unexpected(identity.error());
        struct stat st{};
        const auto* entry = registry.entry(id);
        // stat follows symbolic links; only the size is compared here, and the content hash is
        // checked while copying.
        if (::stat(entry->locator().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            problems.push_back({CollectProblem::Unavailable{id}});
        else if (static_cast<std::uint64_t>(st.st_size) != identity->file_bytes)
            problems.push_back({CollectProblem::Changed{id}});
    }
    return problems;
}

// Copies one source's file into `copy_path` while hashing what was read.
std::expected<void, ProjectError> copy_source(SourceId id, const std::string& from, const fs::path& copy_path,
                                              const VersionIdentity& identity, char* buffer) {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; the fstat below then rejects
    // anything that is not a regular file.
    auto source = tessal_platform::open_file(from, O_RDONLY | O_NONBLOCK);
    if (!source) return refuse(ProjectError::SourceChanged{id});
    struct stat st{};
    // Checked again on the opened descriptor, since the file may have changed after problems_of
    // looked at it.
    if (::fstat(source->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != identity.file_bytes)
        return refuse(ProjectError::SourceChanged{id});

    // O_EXCL makes an existing file at the copy path fail the copy instead of being overwritten.
    auto copy = tessal_platform::open_file(copy_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!copy) return fail(DiskStage::Create, copy.error().code);

    tessal_platform::Sha256Hasher hasher;
    std::uint64_t copied = 0;
    for (;;) {
        const std::uint64_t expected_rest = identity.file_bytes - copied;
        // Asking for one byte past the recorded rest lets growth show: with file_bytes 10 and 10
        // copied, the read asks for 1 byte, and any byte it returns means the file grew. A shorter
        // file reaches end of file early and fails the size check after the loop.
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(copy_buffer_bytes, expected_rest + 1));
        const ssize_t got = ::read(source->get(), buffer, ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Read, errno);
        }
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) > expected_rest) return refuse(ProjectError::SourceChanged{id});
        hasher.update(std::string_view(buffer, static_cast<std::size_t>(got)));
        // write may put fewer bytes than asked, so the loop continues from where it stopped.
        for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
            const ssize_t put = ::write(copy->get(), buffer + done, static_cast<std::size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return fail(DiskStage::Write, errno);
            }
            // A write of zero bytes would make this loop spin forever, so it fails the copy.
            if (put == 0)
                return refuse(ProjectError::Disk{DiskStage::Write, tessal_platform::IoKind::WriteZero});
            done += static_cast<std::size_t>(put);
        }
        copied += static_cast<std::uint64_t>(got);
    }
    // Both the length and the SHA-256 of the bytes actually read must match the recorded version.
    if (copied != identity.file_bytes || hasher.finish() != identity.file_sha256.bytes)
        return refuse(ProjectError::SourceChanged{id});
    // The copy reaches the disk before the caller reports it as copied.
    if (auto flushed = tessal_platform::full_flush(copy->get()); !flushed)
        return fail(DiskStage::Sync, flushed.error().code);
    return {};
}

// The names in a folder, lossy UTF-8; entries that cannot be read are left
// out when `skip_unreadable`, else they fail the listing.
std::expected<std::vector<std::string>, ProjectError> names_in(const fs::path& folder, bool skip_unreadable) {
    auto fd = tessal_platform::open_folder(folder);
    if (!fd) return fail(DiskStage::Read, fd.error().code);
    DIR* listing = ::fdopendir(fd->get());
    if (listing == nullptr) return fail(DiskStage::Read, errno);
    // The DIR now owns the descriptor and closedir closes it, so the UniqueFd gives it up to avoid
    // a second close.
    fd->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            // With skip_unreadable, a failed read ends the listing with the names read so far.
            if (errno != 0 && !skip_unreadable) return fail(DiskStage::Read, errno);
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.push_back(tessal_platform::utf8::lossy(name));
    }
}

// The copy of the project, with its sources at their copies in `folder`.
std::expected<std::string, ProjectError> manifest_of(const Project& project, sources::RegistryRecords records,
                                                     const fs::path& folder) {
    // Rebuilt from the records whose locators now name the copies.
    auto registry = sources::SourceRegistry::restore(records);
    if (!registry)
        return refuse(ProjectError::Unwritable{ManifestRefusal{ManifestRefusal::Invalid{"sources", registry.error().text()}}});
    auto unwritable = [](ProjectModelError error) {
        return refuse(ProjectError::Unwritable{ManifestRefusal{ManifestRefusal::Model{std::move(error)}}});
    };
    // A fresh ProjectId with the original's reels, next reel number, card sets and reel names; any
    // model error refuses the manifest as unwritable.
    auto model = Project::from_parts(ProjectId::generate(), std::move(*registry), project.reels(), project.next_reel());
    if (!model) return unwritable(model.error());
    auto with_sets = std::move(*model).with_card_sets(project.card_sets());
    if (!with_sets) return unwritable(with_sets.error());
    auto with_names = std::move(*with_sets).with_reel_names(project.reel_names());
    if (!with_names) return unwritable(with_names.error());
    auto bytes = encode_manifest(*with_names, 1, folder);
    if (!bytes) return refuse(ProjectError::Unwritable{std::move(bytes.error())});
    return std::move(*bytes);
}

// Steps 7 to 17: everything written into the staging folder and verified.
std::expected<std::vector<CollectedFile>, ProjectError> fill(const Project& project, const fs::path& stage,
                                                             Transitions& observer) {
    if (auto go = report(observer, Transition::of(Stage::CollectStaged), stage); !go) return std::unexpected(go.error());
    const fs::path sources_folder = stage / "sources";
    // mkdir fails if the folder already exists.
    if (::mkdir(sources_folder.c_str(), 0777) != 0) return fail(DiskStage::Create, errno);

    const auto& registry = project.sources();
    sources::RegistryRecords records = registry.records();
    std::vector<CollectedFile> files;
    // One buffer of copy_buffer_bytes serves every copy.
    std::unique_ptr<char[]> buffer(new char[copy_buffer_bytes]);
    for (auto& record : records.sources) {
        auto identity = current_identity(registry, record.id);
        if (!identity) return std::unexpected(identity.error());
        const std::string name = copy_name(record.id, record.locator);
        const fs::path copy_path = sources_folder / name;
        if (auto copied = copy_source(record.id, record.locator, copy_path, *identity, buffer.get()); !copied)
            return std::unexpected(copied.error());
        if (auto go = report(observer, Transition::of(Stage::CollectSourceCopied, record.id), copy_path); !go)
            return std::unexpected(go.error());
        // The copy is identified again from disk, apart from the hash taken while writing it.
        auto again = sources::io::identify(copy_path);
        if (!again || *again != identity->file_sha256) return refuse(ProjectError::CopyMismatch{record.id});
        if (auto go = report(observer, Transition::of(Stage::CollectSourceVerified, record.id), copy_path); !go)
            return std::unexpected(go.error());
        files.push_back({"sources/" + name, record.id});
        // The manifest written below points this source at its copy.
        record.locator = copy_path.native();
    }
    // The copies' folder entries reach the disk before the manifest that names them is written.
    if (auto synced = durable::sync_folder(sources_folder); !synced) return std::unexpected(synced.error());

    auto bytes = manifest_of(project, std::move(records), stage);
    if (!bytes) return std::unexpected(bytes.error());
    // The returned SHA-256 of the manifest bytes is what verify_folder checks the file against.
    auto written = durable::replace(stage, ProjectFile::Project, *bytes, observer);
    if (!written) return std::unexpected(std::move(written.error().error));
    if (auto go = report(observer, Transition::of(Stage::CollectManifestWritten), stage / "project.json"); !go)
        return std::unexpected(go.error());
    if (auto verified = verify_folder(stage, files, *written); !verified) return std::unexpected(verified.error());
    if (auto go = report(observer, Transition::of(Stage::CollectVerified), stage); !go)
        return std::unexpected(go.error());
    return files;
}

}  // namespace

// A source with no entry or no current record is refused as not collectable, marked unavailable.
std::expected<VersionIdentity, ProjectError> current_identity(const sources::SourceRegistry& registry, SourceId source) {
    const auto* entry = registry.entry(source);
    const auto* record = entry ? registry.record(entry->current()) : nullptr;
    if (!record) return refuse(ProjectError::NotCollectable{{CollectProblem{CollectProblem::Unavailable{source}}}});
    return VersionIdentity{record->file_sha256, record->decoded_audio_sha256, record->file_bytes};
}

// For example, locator "/music/loop.wav/" loses its trailing slash and gives "<id>-loop.wav"; a
// root, ".", ".." or non-UTF-8 final name gives "<id>-source".
std::string copy_name(SourceId id, const std::string& locator) {
    std::string_view path = locator;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view final_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (final_name == "." || final_name == ".." || final_name == "/") final_name = {};
    const bool text = !final_name.empty() && tessal_platform::utf8::valid(final_name);
    std::string name = id.text() + "-" + (text ? std::string(final_name) : std::string("source"));
    if (name.size() <= longest_name) return name;

    // When the name is too long, a final name with a dot not at its start keeps its extension as
    // "<id>.ext" if that extension is at most 16 bytes of valid UTF-8; otherwise the id is used
    // alone.
    const std::size_t point = final_name.rfind('.');
    if (point != std::string_view::npos && point != 0) {
        const std::string_view extension = final_name.substr(point + 1);
        if (extension.size() <= longest_extension && tessal_platform::utf8::valid(extension))
            return id.text() + "." + std::string(extension);
    }
    return id.text();
}

std::expected<CollectReceipt, ProjectError> collect(const Project& project, const fs::path& destination,
                                                    Transitions& observer) {
    const auto last = last_name(destination);
    if (!last) return refuse(ProjectError::NotAFolder{});
    auto parent = writable_folder(last->parent);
    if (!parent) return std::unexpected(parent.error());
    const fs::path target = *parent / last->name;
    struct stat st{};
    // lstat counts even a dangling symbolic link as an existing destination.
    if (::lstat(target.c_str(), &st) == 0) return refuse(ProjectError::DestinationExists{});

    auto problems = problems_of(project);
    if (!problems) return std::unexpected(problems.error());
    // All the problems found are returned together.
    if (!problems->empty()) return refuse(ProjectError::NotCollectable{std::move(*problems)});

    // Stale staging folders left in the parent are cleared before a new one is taken.
    staging::remove_stale(*parent);
    auto taken = staging::take(*parent, last->name);
    if (!taken) return std::unexpected(taken.error());
    Staging stage = std::move(*taken);

    auto filled = fill(project, stage.path(), observer);
    if (!filled) {
        // Every failure from here on removes the staging folder.
        std::move(stage).remove();
        return std::unexpected(filled.error());
    }
    // The lock file, which verify_folder expected, is removed so that the placed folder holds only
    // project.json and sources.
    if (::unlink((stage.path() / staging::lock_file_name).c_str()) != 0) {
        const int err = errno;
        std::move(stage).remove();
        return fail(DiskStage::Remove, err);
    }
    // EEXIST or ENOTEMPTY from the exclusive rename means the destination appeared after the lstat
    // check, and is reported as DestinationExists.
    if (auto renamed = tessal_platform::rename_exclusive(stage.path(), target); !renamed) {
        std::move(stage).remove();
        const int err = renamed.error().code;
        if (err == EEXIST || err == ENOTEMPTY) return refuse(ProjectError::DestinationExists{});
        return fail(DiskStage::Replace, err);
    }

    CollectReceipt receipt{target, std::move(*filled), false};
    // Once the folder is placed the collect succeeds regardless: an observer refusal or a failed
    // sync only leaves parent_synced false.
    if (observer.reached(Transition::of(Stage::CollectPlaced), target) && durable::sync_folder(*parent))
        receipt.parent_synced = observer.reached(Transition::of(Stage::CollectParentSynced), *parent).has_value();
    return receipt;  // the staging handle closes its lock file here
}

// Reads the folder back as a project and checks it against what fill wrote: the manifest's hash,
// each copy's locator and contents, the exact names in sources, and the exact names at the top,
// then syncs the folder.
std::expected<void, ProjectError> verify_folder(const fs::path& folder, const std::vector<CollectedFile>& files,
                                                const tessal_platform::Sha256Bytes& manifest_sha256) {
    auto read = open::read_project(folder);
    if (!read) return std::unexpected(read.error());
    auto bytes = open::read_file(folder, ProjectFile::Project);
    if (!bytes) return std::unexpected(bytes.error());
    // An absent manifest fails the check just like one whose hash differs.
    if (!*bytes || durable::sha256(**bytes) != manifest_sha256)
        return refuse(ProjectError::VerifyFailed{ProjectFile::Project});

    const auto& registry = read->project.sources();
    for (const auto& file : files) {
        const auto locator = registry.locator(file.source);
        // Locators are compared component by component, so doubled or trailing slashes do not make
        // a match fail.
        const bool placed = locator && components(*locator) == components((folder / file.place).native());
        if (!placed || registry.recheck(file.source).kind != sources::FileVerdict::Kind::Unchanged)
            return refuse(ProjectError::CopyMismatch{file.source});
    }

    auto copies = names_in(folder / "sources", false);
    if (!copies) return std::unexpected(copies.error());
    std::set<std::string> expected;
    // Copy names without the "sources/" prefix.
    for (const auto& file : files) expected.insert(file.place.substr(std::string_view("sources/").size()));
    std::set<std::string> met;
    // A name that is not expected, or that is met twice, fails the check.
    for (const auto& name : *copies)
        if (!expected.contains(name) || !met.insert(name).second)
            return refuse(ProjectError::VerifyFailed{ProjectFile::Project});
    // Fewer names than copies means one of the copies is missing.
    if (met.size() != expected.size()) return refuse(ProjectError::VerifyFailed{ProjectFile::Project});

    auto names = names_in(folder, true);
    if (!names) return std::unexpected(names.error());
    // Sorted so the comparison does not depend on the listing's order.
    std::sort(names->begin(), names->end());
    const std::vector<std::string> wanted = {std::string(staging::lock_file_name), "project.json", "sources"};
    if (*names != wanted) return refuse(ProjectError::VerifyFailed{ProjectFile::Project});
    // The verified folder is synced last, and its result is the result of the check.
    return durable::sync_folder(folder);
}

}  // namespace tessal_store::projects::collect
