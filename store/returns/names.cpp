/*
 * Classifies each returned splice against the known splices. A splice whose audio matches a known
 * one is Kept, Moved or Ambiguous. Otherwise its boundaries may make it a join or a part, which is
 * kept only if the region reader confirms the audio.
 */
#include "store/returns/names.hpp"

#include <algorithm>
#include <map>

namespace tessal_store::returns::names {

std::vector<Reattach> reattach(const std::vector<KnownSplice>& known, const std::vector<ReturnedSplice>& returned,
                               const RegionReader& region) {
    std::vector<Reattach> out;
    out.reserve(returned.size());
    // With nothing known, every answer is NewAudio and the reader is never called.
    if (known.empty()) {
        out.assign(returned.size(), NewAudio{});
        return out;
    }
    std::map<Sha256, std::vector<std::size_t>> by_audio;  // ascending indexes
    for (std::size_t k = 0; k < known.size(); ++k) by_audio[known[k].audio].push_back(k);
    std::map<Sha256, std::size_t> returned_count;
    for (const auto& r : returned) ++returned_count[r.audio];

    for (const auto& r : returned) {
        if (auto found = by_audio.find(r.audio); found != by_audio.end()) {
            const auto& candidates = found->second;
            auto same_place = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t k) {
                return known[k].start == r.start && known[k].end == r.end;
            });
            // Place is checked before duplicates, so one known splice returned twice gives Kept{0}
            // and then Ambiguous{{0}}.
            if (same_place != candidates.end()) out.push_back(Kept{*same_place});
            else if (candidates.size() == 1 && returned_count[r.audio] == 1) out.push_back(Moved{candidates[0]});
            else out.push_back(Ambiguous{candidates});
            continue;
        }
        // With known [0,10) and [10,30), a return of [0,30) starts at splice 0 and ends at splice
        // 1, giving Joined{0,1}, and a return of [10,18) is held by splice 1, giving PartOf{1}.
        // The first match in index order is used.
        std::optional<std::size_t> starts, ends, holds;
        for (std::size_t k = 0; k < known.size(); ++k) {
            if (!starts && known[k].start == r.start) starts = k;
            if (!ends && known[k].end == r.end) ends = k;
            if (!holds && known[k].start <= r.start && r.end <= known[k].end) holds = k;
        }
        Reattach tentative = NewAudio{};
        if (starts && ends && *starts < *ends) tentative = Joined{*starts, *ends};
        else if (holds) tentative = PartOf{*holds};
        if (!std::holds_alternative<NewAudio>(tentative)) {
            const auto digest = region ? region(r.start, r.end) : std::nullopt;
            // A missing reader or an unreadable region gives nullopt, which never equals the
            // digest, so the guess becomes NewAudio.
            if (digest != r.audio) tentative = NewAudio{};
        }
        out.push_back(std::move(tentative));
    }
    return out;
}

std::optional<std::size_t> lends_name(const Reattach& identity) {
    if (const auto* kept = std::get_if<Kept>(&identity)) return kept->index;
    if (const auto* moved = std::get_if<Moved>(&identity)) return moved->index;
    return std::nullopt;
}

}  // namespace tessal_store::returns::names
