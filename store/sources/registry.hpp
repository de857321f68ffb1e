#pragma once
// A project's sources, known by content. A source is one file place (its
// locator) and the versions it has held; a version is named by the SHA-256
// of the file's bytes, so two files with the same bytes are the same version
// wherever they lie. Jobs work on a clone and hand it back on success, so a
// refused change never reaches the registry the project holds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reel/error.hpp"
#include "reel/source.hpp"
#include "store/sources/channels.hpp"
#include "store/sources/compat.hpp"
#include "store/sources/digest.hpp"
#include "store/sources/facts.hpp"
#include "store/sources/id.hpp"
#include "store/sources/persist.hpp"

namespace tessal_store::sources::registry {

using tessal_reel::ModelError;
using tessal_reel::SourceVersion;
using tessal_reel::SourceVersionId;

// The device and inode of a file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Where a source's file lies, as found when the entry was made.
class Entry {
public:
    // Copies the locator, canonicalises it and reads its status (links
    // followed); a failure of either only leaves that part absent.
    static Entry at(std::string locator, SourceVersionId current);

    const std::string& locator() const { return locator_; }
    // The locator with every link and ".." resolved.
    const std::optional<std::filesystem::path>& resolved() const { return resolved_; }
    const std::optional<FileIdentity>& identity() const { return identity_; }
    SourceVersionId current() const { return current_; }
    // The file name the source was imported from, kept when its locator
    // came to name a copy of that file under another name.
    const std::optional<std::string>& name() const { return name_; }

    bool operator==(const Entry&) const = default;

private:
    friend class SourceRegistry;
    Entry(std::string locator, SourceVersionId current) : locator_(std::move(locator)), current_(current) {}

    std::string locator_;
    std::optional<std::filesystem::path> resolved_;
    std::optional<FileIdentity> identity_;
    std::optional<std::string> name_;
    SourceVersionId current_;
};

// One version of one source.
struct Record {
    std::optional<SourceFacts> facts;  // absent for a restored version until reassessed
    SourceId source;
    SourceVersion version;
    FileSha256 file_sha256;
    DecodedAudioSha256 decoded_audio_sha256;
    std::uint64_t file_bytes = 0;
    bool operator==(const Record&) const = default;
};

// The answer of a registration or an accepted change.
struct Registered {
    SourceFacts facts;
    SourceId source;
    SourceVersion version;
    bool already_known = false;  // these exact bytes were a version before the call
    bool operator==(const Registered&) const = default;
};

namespace error {
struct Model { ModelError error; bool operator==(const Model&) const = default; };
struct File { FileVerdict verdict; bool operator==(const File&) const = default; };
struct NoFrames { SourceFacts facts; bool operator==(const NoFrames&) const = default; };
struct UnknownSource { SourceId source; bool operator==(const UnknownSource&) const = default; };
struct ChannelMapping { MappingRefusal refusal; bool operator==(const ChannelMapping&) const = default; };
struct PlaceHeld { SourceId source; SourceFacts facts; bool operator==(const PlaceHeld&) const = default; };
struct DecodedAudioDiffers { SourceVersionId version; bool operator==(const DecodedAudioDiffers&) const = default; };
struct VersionOfAnother {
    SourceId source;
    SourceVersionId version;
    bool operator==(const VersionOfAnother&) const = default;
};
}  // namespace error

// Why a registration, relink, reassessment, change or import was refused.
struct RegistryError {
    using Model = error::Model;
    using File = error::File;
    using NoFrames = error::NoFrames;
    using UnknownSource = error::UnknownSource;
    using ChannelMapping = error::ChannelMapping;
    using PlaceHeld = error::PlaceHeld;
    using DecodedAudioDiffers = error::DecodedAudioDiffers;
    using VersionOfAnother = error::VersionOfAnother;

    std::variant<Model, File, NoFrames, UnknownSource, ChannelMapping, PlaceHeld, DecodedAudioDiffers,
                 VersionOfAnother>
        value;

    bool operator==(const RegistryError&) const = default;
    // One sentence in the musician's words.
    std::string text() const;
    // The variant and its main fields: PlaceHeld { source: SourceId(1) }
    std::string debug() const;
};

class SourceRegistry {
public:
    // Registers the file at `path` with the facts its assessment gave: the
    // known version when these bytes are known (at this place or any other),
    // else a new source. Named so because `register` is a C++ keyword.
    std::expected<Registered, RegistryError> register_file(const std::filesystem::path& path,
                                                           const SourceFacts& facts);
    // Stores a record of `version` owned by `source`, with the facts' digests
    // and length; a record under that version id is replaced.
    void insert(SourceId source, const SourceVersion& version, const SourceFacts& facts);

    // Whether the source's file still holds its current version, without
    // decoding it: `Unchanged`, `NoSuchSource`, or why not.
    FileVerdict recheck(SourceId source) const;
    // Points the source at another file with the same bytes; a kept name
    // stays.
    std::expected<void, RegistryError> relink(SourceId source, const std::filesystem::path& path);
    // Keeps `name` as the file name the source was imported from; false for
    // an unknown source.
    bool keep_name(SourceId source, std::string name);
    // Assesses the source's file again; its bytes and decoded audio must be
    // the current version's. Refreshes and answers the facts.
    std::expected<SourceFacts, RegistryError> reassess(SourceId source, ModuleFormat module);
    // Takes what the source's file holds now as its current version.
    std::expected<Registered, RegistryError> accept_change(SourceId source, ModuleFormat module);

    // The stored form; `restore` builds a registry back from it.
    RegistryRecords records() const;
    static std::expected<SourceRegistry, RestoreRefusal> restore(const RegistryRecords& records);

    std::optional<SourceVersion> current_version(SourceId source) const;
    std::optional<std::filesystem::path> resolved_locator(SourceId source) const;
    std::optional<std::string> locator(SourceId source) const;
    // The kept file name, if any (see `Entry::name`).
    std::optional<std::string> kept_name(SourceId source) const;
    std::optional<SourceId> owner(SourceVersionId version) const;
    // Up to `take` source ids after the first `skip`, ascending.
    std::vector<SourceId> source_ids(std::size_t skip, std::size_t take) const;
    std::size_t source_count() const { return sources_.size(); }
    const Entry* entry(SourceId source) const;
    const Record* record(SourceVersionId version) const;

    // A deep copy: maps, records with their facts, counters.
    SourceRegistry clone() const { return *this; }

    bool operator==(const SourceRegistry&) const = default;

private:
    // The current record of a source; null for an unknown source or a
    // current version without a record.
    const Record* current_record(SourceId source) const;
    // Issues the next version id and builds the version from the facts.
    std::expected<SourceVersion, RegistryError> new_version(const SourceFacts& facts);

    std::map<SourceId, Entry> sources_;
    std::map<SourceVersionId, Record> versions_;
    std::map<FileSha256, SourceVersionId> by_file_;
    std::uint64_t last_source_ = 0;
    std::uint64_t last_version_ = 0;
};

}  // namespace tessal_store::sources::registry

namespace tessal_store::sources {
using registry::Entry;
using registry::Record;
using registry::Registered;
using registry::RegistryError;
using registry::SourceRegistry;
}  // namespace tessal_store::sources
