/*
 * Gives the text for each restore refusal and converts a SourceRegistry to and from
 * RegistryRecords. records() groups the versions under their owning sources and reports the next
 * counters as one above the last ones issued. restore() rebuilds sources_, versions_ and by_file_
 * source by source and stops at the first broken rule. It then sets the last counters to one below
 * the stored next counters, so restore followed by records gives back the same counters. Restored
 * version records carry no facts.
 */
#include "store/sources/persist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "reel/overload.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::sources {

namespace persist {

std::string RestoreRefusal::text() const {
    return std::visit(
        tessal_reel::Overload{
            [](const SourceTwice& r) { return fmt::format("source {} appears twice", r.source.text()); },
            [](const VersionTwice& r) { return fmt::format("version {} appears twice", r.version.get()); },
            [](const RepeatedFile& r) {
                return fmt::format("version {} repeats another version's file", r.version.get());
            },
            [](const NoVersion& r) { return fmt::format("source {} has no version", r.source.text()); },
            [](const ForeignCurrent& r) {
                return fmt::format("source {}'s current version is not its own", r.source.text());
            },
            [](const HashMismatch& r) {
                return fmt::format("version {}'s content hash is not its file_sha256", r.version.get());
            },
            [](const RelativeLocator& r) {
                return fmt::format("source {}'s locator is not absolute", r.source.text());
            },
            [](const NextSource&) { return std::string("next_source is not above every source id"); },
            [](const NextVersion&) { return std::string("next_version is not above every version id"); },
        },
        value);
}

}  // namespace persist

namespace registry {

namespace {

// At the largest value the counter stays put rather than wrapping to 0.
std::uint64_t next_after(std::uint64_t last) {
    return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

}  // namespace

RegistryRecords SourceRegistry::records() const {
    std::map<SourceId, std::vector<PersistedVersion>> owned;
    for (const auto& [id, record] : versions_)
        owned[record.source].push_back(
            PersistedVersion{record.version, record.file_sha256, record.decoded_audio_sha256, record.file_bytes});

    RegistryRecords out;
    for (const auto& [id, entry] : sources_) {
        auto versions = owned.find(id);
        out.sources.push_back(PersistedSource{entry.locator_,
                                              versions == owned.end() ? std::vector<PersistedVersion>{}
                                                                      : std::move(versions->second),
                                              id, entry.current_, entry.name_});
    }
    out.next_source = next_after(last_source_);
    out.next_version = next_after(last_version_);
    return out;
}

std::expected<SourceRegistry, RestoreRefusal> SourceRegistry::restore(const RegistryRecords& records) {
    using R = RestoreRefusal;
    SourceRegistry out;
    std::uint64_t top_source = 0;
    std::uint64_t top_version = 0;
    for (const PersistedSource& source : records.sources) {
        // The checks run in this order, so a record that breaks several rules reports the first
        // one it meets.
        if (out.sources_.contains(source.id)) return std::unexpected(R{R::SourceTwice{source.id}});
        // An empty locator has no leading '/' and is refused here.
        if (!source.locator.starts_with('/')) return std::unexpected(R{R::RelativeLocator{source.id}});
        if (source.versions.empty()) return std::unexpected(R{R::NoVersion{source.id}});
        // The current version must be one of this source's own listed versions.
        if (std::none_of(source.versions.begin(), source.versions.end(),
                         [&](const PersistedVersion& v) { return v.version.id == source.current; }))
            return std::unexpected(R{R::ForeignCurrent{source.id}});
        for (const PersistedVersion& v : source.versions) {
            const SourceVersionId id = v.version.id;
            if (out.versions_.contains(id)) return std::unexpected(R{R::VersionTwice{id}});
            if (v.version.hash.bytes != v.file_sha256.bytes) return std::unexpected(R{R::HashMismatch{id}});
            // by_file_ spans all sources, so the same file content under any two versions is
            // refused.
            if (out.by_file_.contains(v.file_sha256)) return std::unexpected(R{R::RepeatedFile{id}});
            out.versions_.emplace(
                id, Record{std::nullopt, source.id, v.version, v.file_sha256, v.decoded_audio_sha256, v.file_bytes});
            out.by_file_.emplace(v.file_sha256, id);
            top_version = std::max(top_version, id.get());
        }
        Entry entry = Entry::at(source.locator, source.current);
        entry.name_ = source.name;
        out.sources_.emplace(source.id, std::move(entry));
        top_source = std::max(top_source, source.id.get());
    }
    // For example, an empty record set with next_source 0 is refused, since 0 <= 0; with 1 it
    // restores.
    if (records.next_source <= top_source) return std::unexpected(R{R::NextSource{}});
    if (records.next_version <= top_version) return std::unexpected(R{R::NextVersion{}});
    // next_source is above top_source, which is at least 0, so it is at least 1 and the
    // subtraction cannot wrap.
    out.last_source_ = records.next_source - 1;
    out.last_version_ = records.next_version - 1;
    return out;
}

}  // namespace registry

}  // namespace tessal_store::sources
