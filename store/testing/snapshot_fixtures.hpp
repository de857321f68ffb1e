#pragma once
// Shared by the snapshot store's tests: a scratch folder, the example
// manifest and its file, and seeded manifests with awkward texts.
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

namespace tessal_store::snapshots::testing {

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The bytes of store/testing/partial_manifest.json: a partial snapshot of a card
// with one folder, a symbolic link inside it, one file and ".Trashes".
std::string example_bytes();
// The manifest those bytes hold.
Manifest example_manifest();
// The same card captured complete, without the link.
Manifest example_complete();

// A seeded manifest whose texts hold quotes, backslashes, control characters,
// U+007F, "/" and non-ASCII characters; valid, complete or partial.
Manifest generated_manifest(std::mt19937_64& rng, std::size_t entries);

// The SHA-256 of the file as `sha256sum` prints it.
std::string sha256sum(const std::filesystem::path& path);

}  // namespace tessal_store::snapshots::testing

namespace tessal_store::snapshots::manifest {
// Failures show a manifest as its file form.
void PrintTo(const Manifest& manifest, std::ostream* out);
}  // namespace tessal_store::snapshots::manifest
