/*
 * Lists the slot files of a stored snapshot with what each holds. Manifest entries whose path
 * parses as a slot become ReferenceReel items. File entries are read through one Facts built over
 * the blob store. The list is sorted by slot and then by name before it is returned.
 */
#include "store/returns/reference.hpp"

#include "store/returns/facts.hpp"

#include <algorithm>

namespace tessal_store::returns::reference {

namespace entry = snapshots::manifest::entry;

std::vector<ReferenceReel> reference(const snapshots::Manifest& manifest, const snapshots::blobs::BlobStore& blobs) {
    Facts facts(blobs);
    std::vector<ReferenceReel> out;
    for (const auto& e : manifest.entries) {
        if (std::holds_alternative<entry::Directory>(e)) continue;
        const std::string& path = snapshots::manifest::path_of(e);
        const auto kind = card_file::CardFile::of(path);
        const auto* slot = std::get_if<card_file::Slot>(&kind.kind);
        // Paths that parse as no slot, such as options.txt, are left out.
        if (slot == nullptr) continue;
        // Starts as NotRead, and only file entries replace it, so other listed entries, such as
        // skipped ones, stay NotRead.
        ReferenceReel item{path, NotRead{}, slot->number()};
        if (const auto* file = std::get_if<entry::File>(&e)) {
            if (auto got = facts.get(file->sha256)) {
                const auto& reel = **got;
                const auto kept = std::count_if(reel.splices.begin(), reel.splices.end(),
                                                [](const reel::SpliceFacts& s) { return s.start < module_frames; });
                item.holds = Reel{reel.frames, reel.splices.size(), static_cast<std::uint64_t>(kept),
                                  change::damage_of(reel)};
            } else {
                // A blob that cannot be read as a reel keeps its reason instead of losing the
                // entry.
                item.holds = Unreadable{got.error()};
            }
        }
        out.push_back(std::move(item));
    }
    // Stable sort with a byte comparison of names, so "MG1.WAV" comes before "mg1.wav" within slot
    // 1.
    std::stable_sort(out.begin(), out.end(), [](const ReferenceReel& a, const ReferenceReel& b) {
        if (a.slot != b.slot) return a.slot < b.slot;
        return a.name < b.name;
    });
    return out;
}

}  // namespace tessal_store::returns::reference
