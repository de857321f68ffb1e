/*
 * Builds small fixed project parts by hand, for tests that need exact values rather than generated
 * ones. It makes versions whose hashes derive from their id, a registry with one source per
 * version, a span over a whole version, and a reel of one-span splices. Each factory result passes
 * through must from generate.hpp, so a refused part throws.
 */
#pragma once
// Small hand-built parts for project tests.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "store/projects/model.hpp"
#include "store/projects/testing/generate.hpp"

namespace tessal_store::projects::testing {

inline tessal_reel::SourceVersion version(std::uint64_t id, std::uint16_t channels = 2, std::uint64_t frames = 1000,
                                          std::uint32_t rate = 48'000) {
    // The hash is SHA-256 of "file <id>", the same scheme Generator uses, so equal ids give equal
    // hashes in both.
    return must(tessal_reel::SourceVersion::make(
        tessal_reel::SourceVersionId::issued(id),
        tessal_reel::ContentHash{tessal_platform::sha256("file " + std::to_string(id))}, rate, channels, frames));
}

// One source per version, at /music/<id>.wav.
inline sources::SourceRegistry registry_of(const std::vector<tessal_reel::SourceVersion>& versions) {
    sources::RegistryRecords records;
    std::uint64_t top = 0;
    for (const auto& v : versions) {
        // Each source takes its version's id as its own id and as its current version. Its file
        // hash copies the content hash, and its last value is 10.
        records.sources.push_back({"/music/" + std::to_string(v.id.get()) + ".wav",
                                   {{v, sources::FileSha256{v.hash.bytes}, {}, 10}},
                                   sources::SourceId::issued(v.id.get()),
                                   v.id});
        top = std::max(top, v.id.get());
    }
    // Both counters sit one above the highest version id; with no versions, both are 1.
    records.next_source = records.next_version = top + 1;
    return must(sources::SourceRegistry::restore(records));
}

inline tessal_reel::Span source_span(const tessal_reel::SourceVersion& v) {
    // The span covers the whole version. Mono versions are duplicated, and every other channel
    // count maps as stereo.
    return must(tessal_reel::SourceSpan::make(
        v, 0, v.frames, v.channels == 1 ? tessal_reel::StereoMapping::mono_duplicate() : tessal_reel::StereoMapping::stereo(),
        {}));
}

// Reel `id` at revision 1 with one splice per span.
inline ProjectReel reel_of(std::uint64_t id, const std::vector<tessal_reel::Span>& spans) {
    std::vector<tessal_reel::Splice> splices;
    // Splice ids run from 1, and after the loop sid is one past the last. For example, two spans
    // give splices 1 and 2, next splice 3 and next revision 2.
    std::uint64_t sid = 1;
    for (const auto& span : spans)
        splices.push_back(must(tessal_reel::Splice::make(tessal_reel::SpliceId::issued(sid++), {}, {span})));
    auto revision = must(tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(id),
                                                        tessal_reel::RevisionId::issued(1), std::move(splices)));
    return must(ProjectReel::make(std::move(revision), sid, 2));
}

inline ProjectId project_id(std::uint8_t fill) {
    identity::Bytes16 bytes;
    // All sixteen bytes take the fill value, so different fills give different ids.
    bytes.fill(fill);
    return ProjectId(bytes);
}

}  // namespace tessal_store::projects::testing
