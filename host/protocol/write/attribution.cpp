/*
 * Finds which root files of a stored card snapshot hold bytes that this host's own write journals
 * confirmed under that same file name. It takes the journals listed for the manifest's volume UUID
 * and skips those whose plan gives another media size. It gathers each confirmed target's digests
 * under its ASCII-lowercased file name, then keeps the manifest's root files whose digest was
 * confirmed under their name. The answer is incomplete while any journal in the folder could not
 * be read.
 */
#include "host/protocol/write/attribution.hpp"

#include "card/journal/facts.hpp"
#include "host/protocol/write/world.hpp"

#include <set>

namespace tessal_host::protocol::write::attribution {

namespace {

// ASCII-only lowercasing, so "MG1.WAV" matches a target named "mg1.wav"; other bytes pass through
// unchanged.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<Attribution> tessal_wrote_in(const tessal_store::snapshots::Manifest& manifest) {
    // Making the folders is the one effect here: the write records' folders
    // are made wherever they are looked for.
    auto folders = world::folders();
    if (!folders) return std::nullopt;
    auto journals = folders->journals.of_card(manifest.volume.uuid);
    if (!journals) return std::nullopt;

    // A set per name, because different runs may confirm different bytes under one name, and each
    // of them counts.
    std::map<std::string, std::set<tessal_store::snapshots::Sha256>, std::less<>> read_back;
    for (const auto& journal : journals->journals) {
        // The same UUID with another media size is treated as another card.
        if (journal.plan.volume.media_bytes != manifest.volume.media_bytes) continue;
        const auto facts = tessal_card::journal::facts::Facts::of(journal.records);
        for (const auto& [target, sha256] : facts.confirmed) read_back[lowered(target.file_name())].insert(sha256);
    }

    Attribution out;
    out.complete = journals->unreadable.empty();
    for (const auto& entry : manifest.entries) {
        const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(&entry);
        // Folders and other entries are skipped, and so is any path containing '/', so only files
        // at the card's root can match.
        if (file == nullptr || file->path.find('/') != std::string::npos) continue;
        const auto found = read_back.find(lowered(file->path));
        // Both the name and the digest must agree, so "mg4.wav" holding bytes confirmed only under
        // "mg1.wav" is not attributed.
        if (found != read_back.end() && found->second.contains(file->sha256)) out.written.emplace(file->path, file->sha256);
    }
    return out;
}

}  // namespace tessal_host::protocol::write::attribution
