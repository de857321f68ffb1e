/*
 * Checks the folder export relies on: comparing a folder's entries with an expected set of names,
 * flushing a folder's entries to the device, and removing a whole tree. check_names takes its set
 * by value and erases each name it meets, so the names left over at the end are the ones missing
 * from the folder.
 */
#include <cerrno>
#include <memory>

#include <dirent.h>

#include "platform/files.hpp"
#include "platform/remove_tree.hpp"
#include "platform/utf8.hpp"
#include "render/export/folder.hpp"

namespace tessal_render::export_::folder {

std::expected<void, ExportError> check_names(const std::filesystem::path& folder, std::set<std::string> names) {
    // The deleter closes the directory on every return, the early error returns included.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return std::unexpected(io_error(IoStage::Readback, {errno}));
    for (;;) {
        // readdir returns null both at the end of the folder and on an error; errno is cleared
        // first so that the two cases can be told apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(io_error(IoStage::Readback, {errno}));
            break;
        }
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        // Names are compared in their lossy UTF-8 form. If two raw names turn into the same lossy
        // name, the second one finds nothing left to erase and is reported as stray.
        std::string name = tessal_platform::utf8::lossy(raw);
        if (names.erase(name) == 0) return std::unexpected(export_error::StrayFile{std::move(name)});
    }
    // std::set is sorted, so begin() is the smallest of the missing names.
    if (!names.empty()) return std::unexpected(export_error::ReadbackMismatch{*names.begin()});
    return {};
}

std::expected<void, ExportError> sync_folder(const std::filesystem::path& folder) {
    auto opened = tessal_platform::open_folder(folder);
    if (!opened) return std::unexpected(io_error(IoStage::Write, opened.error()));
    if (auto flushed = tessal_platform::full_flush(opened->get()); !flushed)
        return std::unexpected(io_error(IoStage::Write, flushed.error()));
    return {};
}

// The result of remove_tree is dropped on purpose, so a failed cleanup never hides the error that
// caused it.
void remove(const std::filesystem::path& folder) { (void)tessal_platform::remove_tree(folder); }

}  // namespace tessal_render::export_::folder
