/*
 * Holds the process's staged sources. stage filters and de-duplicates an incoming list before it
 * takes the mutex, then replaces the held list whole. list and find copy entries out under the
 * same mutex. SOURCES hands out one registry, allocated once and never freed, which stage_session
 * and every reader share.
 */
#include "host/protocol/suggest/sources.hpp"

#include <algorithm>

namespace tessal_host::protocol::suggest::sources {

std::optional<wire::SuggestSource> Staged::info() const {
    auto digest = text::Digest::make(hash.text());
    if (!digest) return std::nullopt;
    return wire::SuggestSource{std::move(*digest), rate, channels, frames};
}

bool accepts(const Staged& s) { return s.rate != 0 && s.frames != 0 && s.channels >= 1 && s.channels <= 32; }

void Registry::stage(std::vector<Staged> list) {
    std::vector<Staged> kept;
    kept.reserve(list.size());
    for (auto& entry : list) {
        if (!accepts(entry)) continue;
        // Dropping any earlier entry with the same hash before appending leaves each hash at the
        // place of its last occurrence, e.g. hashes A, B, A stage as B, A.
        std::erase_if(kept, [&](const Staged& k) { return k.hash == entry.hash; });
        kept.push_back(std::move(entry));
    }
    std::lock_guard lock(mutex_);
    held_ = std::move(kept);
}

std::vector<Staged> Registry::list() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<Staged> Registry::find(const tessal_reel::ContentHash& hash) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : held_)
        if (s.hash == hash) return s;
    return std::nullopt;
}

Registry& SOURCES() {
    static auto* registry = new Registry();
    return *registry;
}

void stage_session(std::vector<Staged> list) { SOURCES().stage(std::move(list)); }

}  // namespace tessal_host::protocol::suggest::sources
