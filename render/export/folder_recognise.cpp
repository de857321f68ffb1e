/*
 * Decides whether an existing destination folder is an unchanged earlier export. earlier_export
 * reads the receipt beside the folder and checks its format, schema and identity. It then checks
 * that the destination is a real directory, uses holds_exactly to compare the folder's entries
 * against the recorded names, and rehashes every recorded file against its size and sha256. Only
 * after every check passes does it remove a free leftover lock file and flush the parent folder.
 * Any mismatch gives DestinationExists; read failures come back as Readback I/O errors.
 */
#include "render/export/folder_recognise.hpp"

#include <cerrno>
#include <memory>
#include <set>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "render/export/receipt.hpp"
#include "render/export/staging.hpp"

namespace tessal_render::export_::folder::recognise {

namespace {

namespace re = error::render_error;

// Every case of a folder that is not a matching, unchanged export maps to this one error, so the
// caller cannot tell which check failed.
ExportError taken() { return export_error::Destination{re::DestinationExists{}}; }

constexpr std::string_view options_name = "options.txt";

// Whether the folder holds exactly the expected names, and whether a
// lock file was left in it.
std::expected<bool, ExportError> holds_exactly(const std::filesystem::path& folder, std::multiset<std::string> open) {
    // The closedir deleter closes the directory on every return path, including the early error
    // returns inside the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return std::unexpected(io_error(IoStage::Readback, {errno}));
    bool lock = false;
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared first; a
        // nonzero errno after a null entry means a real read error.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(io_error(IoStage::Readback, {errno}));
            break;
        }
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        // Names are compared after lossy UTF-8 conversion, so a recorded name must equal the
        // converted form of the name on disk.
        const std::string name = tessal_platform::utf8::lossy(raw);
        // The lock file is left out of the name matching; only its presence is reported back to
        // the caller.
        if (name == staging::lock_name) {
            lock = true;
            continue;
        }
        // Each expected name is consumed once. For expected {mg1.wav, mg3.wav, options.txt} and a
        // folder holding only the two wav files, options.txt stays in `open`, and the check below
        // reports the folder as taken.
        const auto it = open.find(name);
        // Any entry not recorded, such as an added notes.txt, makes the folder taken.
        if (it == open.end()) return std::unexpected(taken());
        open.erase(it);
    }
    if (!open.empty()) return std::unexpected(taken());
    return lock;
}

}  // namespace

std::expected<ExportReceipt, ExportError> earlier_export(const leaf::Leaf& leaf, const std::string& name,
                                                         const std::string& identity) {
    // An unresolvable parent is DestinationInvalid rather than taken, because no receipt can be
    // looked up.
    const auto folder = leaf::resolve(leaf.parent);
    if (!folder) return std::unexpected(export_error::Destination{re::DestinationInvalid{}});
    // A missing or unreadable receipt counts as taken, as does one with another format, schema or
    // identity. So a new identity under the same name is refused, never overwritten.
    const auto record = receipt::read(receipt::path(*folder, name));
    if (!record || record->format != receipt::format || record->schema != receipt::schema ||
        record->identity != identity)
        return std::unexpected(taken());
    const std::filesystem::path exported = *folder / name;
    struct stat st {};
    // lstat does not follow a symlink, so a link to a directory counts as taken.
    if (::lstat(exported.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(taken());

    std::multiset<std::string> expected;
    for (const auto& f : record->files) expected.insert(f.name);
    // options.txt is expected only when the receipt records settings, so an unrecorded options.txt
    // is an extra entry.
    if (record->settings) expected.insert(std::string(options_name));
    auto lock = holds_exactly(exported, std::move(expected));
    if (!lock) return std::unexpected(lock.error());

    std::vector<ExportedFile> files;
    for (const auto& f : record->files) {
        const auto slot = tessal_morphagene::slot::Slot::from_number(f.slot);
        if (!slot) return std::unexpected(taken());
        auto hashed = receipt::hash_file(exported / f.name);
        if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
        // A size or hash difference means the file changed since the export; even one appended
        // newline changes both.
        if (hashed->bytes != f.bytes || hashed->sha256 != f.sha256) return std::unexpected(taken());
        // The receipt slot is monostate because nothing was rendered on this path.
        files.push_back({*slot, f.name, hashed->bytes, std::move(hashed->sha256), std::monostate{}});
    }
    // The outcome is rebuilt from the receipt alone, whatever settings the caller now asks for.
    SettingsOutcome outcome = settings::NoProfile{};
    if (record->settings) {
        auto hashed = receipt::hash_file(exported / options_name);
        if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
        if (hashed->bytes != record->settings->bytes || hashed->sha256 != record->settings->sha256)
            return std::unexpected(taken());
        outcome = settings::Applied{std::move(hashed->sha256), hashed->bytes};
    }
    // The lock is removed only after all content checks pass. A lock that is not free, or a failed
    // unlink, makes the folder taken.
    if (*lock) {
        const std::filesystem::path lock_path = exported / staging::lock_name;
        if (!staging::is_free_lock(lock_path) || ::unlink(lock_path.c_str()) != 0) return std::unexpected(taken());
    }
    // A failed parent flush does not fail recognition; it only shows as parent_synced false. The
    // final true marks the receipt as already published.
    const bool synced = tessal_platform::full_flush_folder(*folder).has_value();
    return ExportReceipt{exported, std::move(files), std::move(outcome), synced, true};
}

}  // namespace tessal_render::export_::folder::recognise
