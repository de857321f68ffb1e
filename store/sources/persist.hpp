#pragma once
// The stored form of a source registry, as the project file holds it: each
// source with its locator and versions, and the next identifiers to issue.
// Facts are not stored; a restored version has none until it is reassessed.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reel/source.hpp"
#include "store/sources/digest.hpp"
#include "store/sources/id.hpp"

namespace tessal_store::sources::persist {

struct PersistedVersion {
    tessal_reel::SourceVersion version;  // its content hash is the file's SHA-256
    FileSha256 file_sha256;
    DecodedAudioSha256 decoded_audio_sha256;
    std::uint64_t file_bytes = 0;
    bool operator==(const PersistedVersion&) const = default;
};

struct PersistedSource {
    std::string locator;                    // an absolute path
    std::vector<PersistedVersion> versions; // ascending by version id
    SourceId id;
    tessal_reel::SourceVersionId current;
    std::optional<std::string> name = std::nullopt;  // the kept file name, if any
    bool operator==(const PersistedSource&) const = default;
};

struct RegistryRecords {
    std::vector<PersistedSource> sources;  // ascending by id
    std::uint64_t next_source = 1;
    std::uint64_t next_version = 1;
    bool operator==(const RegistryRecords&) const = default;
};

namespace refusal {
struct SourceTwice { SourceId source; bool operator==(const SourceTwice&) const = default; };
struct VersionTwice { tessal_reel::SourceVersionId version; bool operator==(const VersionTwice&) const = default; };
struct RepeatedFile { tessal_reel::SourceVersionId version; bool operator==(const RepeatedFile&) const = default; };
struct NoVersion { SourceId source; bool operator==(const NoVersion&) const = default; };
struct ForeignCurrent { SourceId source; bool operator==(const ForeignCurrent&) const = default; };
struct HashMismatch { tessal_reel::SourceVersionId version; bool operator==(const HashMismatch&) const = default; };
struct RelativeLocator { SourceId source; bool operator==(const RelativeLocator&) const = default; };
struct NextSource { bool operator==(const NextSource&) const = default; };
struct NextVersion { bool operator==(const NextVersion&) const = default; };
}  // namespace refusal

// Why stored records do not make a registry: the first rule they break.
struct RestoreRefusal {
    using SourceTwice = refusal::SourceTwice;
    using VersionTwice = refusal::VersionTwice;
    using RepeatedFile = refusal::RepeatedFile;
    using NoVersion = refusal::NoVersion;
    using ForeignCurrent = refusal::ForeignCurrent;
    using HashMismatch = refusal::HashMismatch;
    using RelativeLocator = refusal::RelativeLocator;
    using NextSource = refusal::NextSource;
    using NextVersion = refusal::NextVersion;

    std::variant<SourceTwice, VersionTwice, RepeatedFile, NoVersion, ForeignCurrent, HashMismatch, RelativeLocator,
                 NextSource, NextVersion>
        value;

    bool operator==(const RestoreRefusal&) const = default;
    // "source 3 appears twice"
    std::string text() const;
};

}  // namespace tessal_store::sources::persist

namespace tessal_store::sources {
using persist::PersistedSource;
using persist::PersistedVersion;
using persist::RegistryRecords;
using persist::RestoreRefusal;
}  // namespace tessal_store::sources
