#pragma once
// The `sources` member of the project file: the source registry as records,
// each source with its locator and versions.
#include <filesystem>
#include <string>

#include "store/projects/manifest/decode.hpp"
#include "store/projects/manifest/encode.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::projects::manifest {

namespace decode {
struct ReadSources {
    sources::SourceRegistry registry;
    encode::Locators locators;  // as read, for the canonical check
};
// The registry restored from the `sources` value, and the locators as read.
Read<ReadSources> sources(const Value& value, const std::filesystem::path& folder);
}  // namespace decode

namespace encode {
std::string sources(const sources::RegistryRecords& records, const Locators& locators);
}  // namespace encode

}  // namespace tessal_store::projects::manifest
