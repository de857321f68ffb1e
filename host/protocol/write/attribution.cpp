#include "host/protocol/write/attribution.hpp"

#include "card/journal/facts.hpp"
#include "host/protocol/write/world.hpp"

#include <set>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::write::attribution {

namespace {

using tessal_store::snapshots::Sha256;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<Attribution> tessal_wrote_in(const tessal_store::snapshots::Manifest& manifest) {
    auto records = world::folders();
    if (!records) return std::nullopt;
    auto journals = records->journals.of_card(manifest.volume.uuid);
    if (!journals) return std::nullopt;

    // The digests read back under each file name, over every run of every
    // journal of this card (same UUID and size).
    std::map<std::string, std::set<Sha256>> read_back;
    for (const auto& journal : journals->journals) {
        if (journal.plan.volume.media_bytes != manifest.volume.media_bytes) continue;
        const auto facts = tessal_card::journal::facts::Facts::of(journal.records);
        for (const auto& [target, digest] : facts.confirmed) read_back[lowered(target.file_name())].insert(digest);
    }

    Attribution out;
    out.complete = journals->unreadable.empty();
    for (const auto& entry : manifest.entries) {
        const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(&entry);
        if (!file || file->path.find('/') != std::string::npos) continue;
        auto found = read_back.find(lowered(file->path));
        if (found != read_back.end() && found->second.contains(file->sha256)) out.written.emplace(file->path, file->sha256);
    }
    return out;
}

}  // namespace tessal_host::protocol::write::attribution
