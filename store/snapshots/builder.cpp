/*
 * Accumulates one capture's findings in maps keyed by path, so calls may come in any order and a
 * later record for a path replaces an earlier one. `seal` moves everything into a `Manifest` in
 * key order. It puts a skipped-entry count first among the reasons, caps the reasons, and computes
 * the content digest only when there are none.
 */
#include "store/snapshots/builder.hpp"

#include <iterator>

namespace tessal_store::snapshots::builder {

void SnapshotBuilder::file(std::string path, std::uint64_t size, const Sha256& digest) {
    // The entry copies `path` before the key is moved from it; swapping these two lines would
    // store an empty path in the entry.
    Entry e = manifest::entry::File{path, size, digest};
    entries.insert_or_assign(std::move(path), std::move(e));
}

void SnapshotBuilder::directory(std::string path) {
    Entry e = manifest::entry::Directory{path};
    entries.insert_or_assign(std::move(path), std::move(e));
}

void SnapshotBuilder::skipped(std::string path, SkipKind reason) {
    Entry e = manifest::entry::Skipped{path, reason};
    entries.insert_or_assign(std::move(path), std::move(e));
}

void SnapshotBuilder::clutter(std::string path, ClutterKind kind, std::uint64_t size, std::optional<Sha256> digest) {
    ClutterEntry c{path, kind, size, digest};
    clutter_entries.insert_or_assign(std::move(path), std::move(c));
}

Manifest SnapshotBuilder::seal(std::uint64_t taken_at_unix_ms) && {
    Manifest m;
    m.taken_at_unix_ms = taken_at_unix_ms;
    m.volume = std::move(volume);

    std::uint64_t skipped_count = 0;
    m.entries.reserve(entries.size());
    for (auto& [path, e] : entries) {
        if (std::holds_alternative<manifest::entry::Skipped>(e)) ++skipped_count;
        m.entries.push_back(std::move(e));
    }
    // The skip summary goes first and counts toward the cap like any other reason.
    if (skipped_count > 0) reasons.insert(reasons.begin(), manifest::reason::SkippedEntries{skipped_count});

    if (reasons.empty()) {
        m.completion = manifest::Complete{};
        m.content_digest = manifest::content_digest(m.entries);
    } else {
        // For example, 3 skipped entries and 70 capture reasons make 71, which is cut to 64 plus
        // `MoreReasons{7}`, 65 in all.
        if (reasons.size() > kept_reasons) {
            const std::uint64_t omitted = reasons.size() - kept_reasons;
            reasons.resize(kept_reasons);
            reasons.push_back(manifest::reason::MoreReasons{omitted});
        }
        m.completion = manifest::Partial{std::move(reasons)};
    }

    m.clutter.reserve(clutter_entries.size());
    for (auto& [path, c] : clutter_entries) m.clutter.push_back(std::move(c));
    return m;
}

}  // namespace tessal_store::snapshots::builder
