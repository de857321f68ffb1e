#pragma once
// Shared by the returns analysis tests: snapshot stores written by the
// store's own code, and the reel files the module makes, written with the
// reel writer or byte by byte (or by sox).
#include "morphagene/testing/riff_fixture.hpp"
#include "store/snapshots/builder.hpp"
#include "store/snapshots/store.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_store::returns::testing {

using Bytes = tessal_morphagene::testing::Bytes;
using snapshots::Manifest;
using snapshots::Sha256;

// A snapshot store in a scratch folder.
class Store {
public:
    Store();
    const snapshots::SnapshotStore& store() const { return *store_; }
    const snapshots::blobs::BlobStore& blobs() const { return store_->blobs; }
    const std::filesystem::path& folder() const { return scratch_.path(); }

    // Stores the bytes as a blob; gives their digest.
    Sha256 put(const Bytes& bytes) const;
    Sha256 put(std::string_view bytes) const;
    std::filesystem::path path_of(const Sha256& blob) const { return store_->blobs.path_under(blob); }

private:
    snapshots::testing::ScratchDir scratch_;
    std::optional<snapshots::SnapshotStore> store_;
};

// One snapshot of a card, built entry by entry and saved into a `Store`.
class Card {
public:
    explicit Card(const Store& store, std::string uuid = "5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14",
                  std::uint64_t media_bytes = 31'914'983'424, std::string label = "NO NAME");

    Card& file(std::string path, const Bytes& bytes);
    Card& file(std::string path, std::string_view bytes);
    // A file entry naming a blob that may not be stored.
    Card& file_of(std::string path, std::uint64_t size, const Sha256& digest);
    Card& folder(std::string path);
    Card& skipped(std::string path);
    Card& clutter(std::string path, std::string_view bytes);
    Card& reason(snapshots::PartialReason reason);

    // Seals the manifest and saves it into the store.
    Manifest save(std::uint64_t taken_at_unix_ms = 1'765'796'400'000);

private:
    const Store* store_;
    snapshots::SnapshotBuilder builder_;
};

// Reels as the module leaves them.
namespace reels {
// A reel written by the reel writer: `frames` frames of seeded noise, with
// the boundaries and, when given, one label per splice (an empty text for
// none; the first splice of the module's reels never has one).
Bytes module_reel(std::uint64_t frames, const std::vector<std::uint64_t>& boundaries, std::uint64_t seed,
                  const std::vector<std::string>& labels = {});
// The samples of `module_reel` with the same frames and seed.
std::vector<float> samples(std::uint64_t frames, std::uint64_t seed);
// A reel written from the given samples.
Bytes reel_of(const std::vector<float>& samples, const std::vector<std::uint64_t>& boundaries,
              const std::vector<std::string>& labels = {});
// The module's empty reel.
Bytes empty();
// The module's damage: the 44-byte header of a reel that held `frames`
// frames, under its old RIFF size.
Bytes cut_to_header(std::uint32_t frames = 48'000);
// The module's other damage: a header over audio bytes that begin with a
// copy of the cue chunk.
Bytes markers_in_audio(std::uint32_t frames, std::uint64_t seed);
// A fresh recording: the RIFF size ends after the audio, the cue chunk past it.
Bytes fresh_recording(std::uint32_t frames, const std::vector<std::uint32_t>& boundaries, std::uint64_t seed);
// 16-bit stereo at 48 kHz, `frames` frames.
Bytes pcm16(std::uint32_t frames);
// A file that sox makes from `arguments` (for example "-r 44100 -c 2 -b 32 -e floating-point"),
// of `seconds` of a sine.
Bytes sox(std::string_view arguments, double seconds = 0.05);
}  // namespace reels

// The SHA-256 of the bytes as a `Sha256`.
Sha256 digest(const Bytes& bytes);

}  // namespace tessal_store::returns::testing
