/*
 * Reads reel facts from the files of the blob store and keeps every outcome, facts or a reason, in
 * a per-blob map, so each blob is read once. The audible judgement reuses cached facts when they
 * exist. Otherwise it reads only the head of the file and memoises that in a second map. Region
 * hashes are never cached.
 */
#include "store/returns/facts.hpp"

#include "platform/files.hpp"

#include <fcntl.h>

namespace tessal_store::returns::facts {

namespace {

// The returned pointer points into the map entry, which std::map keeps at a stable address for as
// long as the cache lives.
Got answer(const std::variant<ReelFacts, ReelUnreadable>& outcome) {
    if (const auto* reason = std::get_if<ReelUnreadable>(&outcome)) return std::unexpected(*reason);
    return &std::get<ReelFacts>(outcome);
}

}  // namespace

Got Facts::get(const Sha256& blob) {
    if (auto found = cache_.find(blob); found != cache_.end()) return answer(found->second);
    // Starts as io, so a blob whose file will not open is cached with that reason.
    std::variant<ReelFacts, ReelUnreadable> outcome = ReelUnreadable::io;
    if (auto file = tessal_platform::open_file(blobs_->path_under(blob), O_RDONLY)) outcome = reel::read_reel(file->get());
    return answer(cache_.emplace(blob, std::move(outcome)).first->second);
}

std::optional<reel::Audible> Facts::audible(const Sha256& blob) {
    if (auto found = cache_.find(blob); found != cache_.end()) {
        const auto* facts = std::get_if<ReelFacts>(&found->second);
        // Facts already read decide the answer, and a blob read as no reel has no audio.
        return facts ? reel::audible(*facts) : std::nullopt;
    }
    if (auto found = audible_.find(blob); found != audible_.end()) return found->second;
    std::optional<reel::Audible> judged;
    if (auto file = tessal_platform::open_file(blobs_->path_under(blob), O_RDONLY)) judged = reel::audible_in(file->get());
    // A blob that cannot be opened also caches nullopt, so it is not tried again.
    return audible_.emplace(blob, judged).first->second;
}

std::optional<Sha256> Facts::region(const Sha256& blob, const ReelFacts& facts, std::uint64_t start,
                                    std::uint64_t end) const {
    auto file = tessal_platform::open_file(blobs_->path_under(blob), O_RDONLY);
    if (!file) return std::nullopt;
    return reel::region_payload(file->get(), facts, start, end);
}

}  // namespace tessal_store::returns::facts
