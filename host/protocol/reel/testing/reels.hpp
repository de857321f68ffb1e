#pragma once
// Test builders for the reel session: sources without files (the model and
// the wire never read them), reels of equal splices over them, and a session
// whose audition and suggest callbacks record what they are handed.
#include "host/protocol/reel/session.hpp"
#include "render/profile.hpp"
#include "store/sources/registry.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessal_host::protocol::reel::testing {

using tessal_reel::SourceVersion;
using tessal_store::sources::SourceId;
using tessal_store::sources::SourceRegistry;

// What the session's callbacks were handed.
struct Recorded {
    std::vector<audition::stage::StagedRevision> staged;
    std::vector<std::vector<session::Staged>> sources;
};

inline session::ReelSession new_session(const std::shared_ptr<Recorded>& recorded) {
    return session::ReelSession::made(
        [recorded](audition::stage::StagedRevision r) { recorded->staged.push_back(std::move(r)); },
        [recorded](std::vector<session::Staged> s) { recorded->sources.push_back(std::move(s)); });
}

inline session::ReelSession new_session() { return new_session(std::make_shared<Recorded>()); }

// A content hash whose bytes all hold `fill`.
inline tessal_reel::ContentHash hash_of(std::uint8_t fill) {
    tessal_reel::ContentHash h;
    h.bytes.fill(fill);
    return h;
}

// Sources 1 to `frames.size()`, version i of source i, 48 kHz stereo of the
// given lengths, restored as a project would restore them (not assessed).
inline SourceRegistry registry_of(const std::vector<std::uint64_t>& frames, std::uint32_t rate = 48'000) {
    tessal_store::sources::RegistryRecords records;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto n = static_cast<std::uint64_t>(i + 1);
        const auto hash = hash_of(static_cast<std::uint8_t>(n));
        auto version = *SourceVersion::make(tessal_reel::SourceVersionId::issued(n), hash, rate, 2, frames[i]);
        tessal_store::sources::FileSha256 file;
        file.bytes = hash.bytes;
        records.sources.push_back({"/nowhere/source-" + std::to_string(n) + ".wav",
                                   {{version, file, {}, 0}},
                                   SourceId::issued(n),
                                   version.id});
    }
    records.next_source = frames.size() + 1;
    records.next_version = frames.size() + 1;
    return *SourceRegistry::restore(records);
}

inline SourceVersion version_of(const SourceRegistry& registry, std::uint64_t source) {
    return *registry.current_version(SourceId::issued(source));
}

// `count` splices, ids 1 to `count`, each `length` frames of consecutive
// stretches of source 1 (which must be long enough).
inline std::vector<tessal_reel::Splice> equal_splices(const SourceVersion& v, std::size_t count, std::uint64_t length) {
    std::vector<tessal_reel::Splice> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto span = *tessal_reel::SourceSpan::make(v, i * length, (i + 1) * length,
                                                   tessal_reel::StereoMapping::stereo(), {});
        out.push_back(*tessal_reel::Splice::make(tessal_reel::SpliceId::issued(i + 1), {}, {tessal_reel::Span(span)}));
    }
    return out;
}

inline tessal_reel::Arrangement arrangement_of(std::vector<tessal_reel::Splice> splices, std::uint64_t reel = 1) {
    auto revision = *tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(reel),
                                                     tessal_reel::RevisionId::issued(1), std::move(splices));
    return *tessal_reel::Arrangement::make(std::move(revision), tessal_render::profile::mg204_target());
}

// Makes the session's document one reel of `count` equal splices of
// `length` frames over source 1, keeping the session number.
inline void load(session::ReelSession& s, std::size_t count, std::uint64_t length = 4'800) {
    auto registry = registry_of({std::max<std::uint64_t>(count * length, 1)});
    auto splices = equal_splices(version_of(registry, 1), count, length);
    shelf::Reels reels;
    reels.reels.emplace_back(arrangement_of(std::move(splices)), std::nullopt);
    s.replace(s.number, std::move(registry), std::move(reels));
}

}  // namespace tessal_host::protocol::reel::testing
