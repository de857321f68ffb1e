/*
 * Reads a stored file's reel facts, and matches a returned reel's splices against the known reel.
 * Known::reattach turns the returned facts into names::ReturnedSplice entries and hands them to
 * names::reattach, with a reader over the reopened known file so that joins and parts are checked
 * against its bytes.
 */
#include "store/returns/known.hpp"

#include "store/returns/change.hpp"
#include "store/returns/import.hpp"
#include "platform/files.hpp"

#include <fcntl.h>

namespace tessal_store::returns::known {

std::expected<ReelFacts, import::ReturnImportError> reel_facts(const std::filesystem::path& path) {
    auto file = tessal_platform::open_file(path, O_RDONLY);
    if (!file) return std::unexpected(import::ReturnImportError{import::error::NotAReel{}});
    auto read = reel::read_reel(file->get());
    if (auto* facts = std::get_if<ReelFacts>(&read)) return std::move(*facts);
    return std::unexpected(import::ReturnImportError{import::error::NotAReel{}});
}

std::expected<std::vector<names::Reattach>, import::ReturnImportError> Known::reattach(const ReelFacts& returned) const {
    std::vector<names::ReturnedSplice> splices;
    splices.reserve(returned.splices.size());
    for (const auto& splice : returned.splices) splices.push_back({splice.sha256, splice.start, splice.end});
    // The empty known list makes names::reattach answer NewAudio for every splice without calling
    // the null reader.
    if (!facts || !change::same_sample_format(*facts, returned) || !path) return names::reattach({}, splices, nullptr);
    auto file = tessal_platform::open_file(*path, O_RDONLY);
    if (!file) return std::unexpected(import::ReturnImportError{import::error::NotAReel{}});
    const int fd = file->get();
    const ReelFacts& known = *facts;
    // The lambda keeps the raw descriptor, which stays open only while file lives, through this
    // synchronous call.
    return names::reattach(this->splices, splices, [fd, &known](std::uint64_t start, std::uint64_t end) {
        return reel::region_payload(fd, known, start, end);
    });
}

}  // namespace tessal_store::returns::known
