/*
 * Builds fixtures for the returns tests. A `Store` opens a snapshot store in a scratch folder.
 * Each `Card` records entries through a snapshot builder and puts file bytes into that store as
 * blobs, and `save` seals and saves the manifest. The `reels` functions make reel bytes with the
 * reel writer, then patch sizes or copy chunks byte by byte to give the module's damaged and fresh
 * forms.
 */
#include "store/testing/returns_kit.hpp"

#include "morphagene/empty_reel.hpp"
#include "morphagene/testing/reel_writing.hpp"

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace tessal_store::returns::testing {

namespace fs = std::filesystem;
namespace mt = tessal_morphagene::testing;

// Opening in the body lets a failure throw with its text before anything is emplaced; `scratch_`
// is declared before `store_`, so the folder exists first.
Store::Store() {
    auto opened = snapshots::SnapshotStore::open(scratch_.path() / "store");
    if (!opened) throw std::runtime_error(opened.error().text());
    store_.emplace(std::move(*opened));
}

Sha256 Store::put(const Bytes& bytes) const {
    return put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Opening a writer, writing and committing each throw with the error's text on failure; the digest
// comes from the commit.
Sha256 Store::put(std::string_view bytes) const {
    auto writer = store_->blobs.writer();
    if (!writer) throw std::runtime_error(writer.error().text());
    if (auto wrote = writer->write(bytes); !wrote) throw std::runtime_error(wrote.error().text());
    auto committed = std::move(*writer).commit();
    if (!committed) throw std::runtime_error(committed.error().text());
    return committed->sha256;
}

Card::Card(const Store& store, std::string uuid, std::uint64_t media_bytes, std::string label)
    : store_(&store), builder_(snapshots::VolumeRecord{std::move(uuid), media_bytes, "msdos", std::move(label), false}) {}

Card& Card::file(std::string path, const Bytes& bytes) {
    builder_.file(std::move(path), bytes.size(), store_->put(bytes));
    return *this;
}

Card& Card::file(std::string path, std::string_view bytes) {
    builder_.file(std::move(path), bytes.size(), store_->put(bytes));
    return *this;
}

Card& Card::file_of(std::string path, std::uint64_t size, const Sha256& digest) {
    builder_.file(std::move(path), size, digest);
    return *this;
}

Card& Card::folder(std::string path) {
    builder_.directory(std::move(path));
    return *this;
}

Card& Card::skipped(std::string path) {
    builder_.skipped(std::move(path), snapshots::SkipKind::Other);
    return *this;
}

Card& Card::clutter(std::string path, std::string_view bytes) {
    builder_.clutter(std::move(path), snapshots::ClutterKind::File, bytes.size(), store_->put(bytes));
    return *this;
}

Card& Card::reason(snapshots::PartialReason reason) {
    builder_.reasons.push_back(std::move(reason));
    return *this;
}

Manifest Card::save(std::uint64_t taken_at_unix_ms) {
    // Seals a copy of the builder, so the card keeps its entries and can be saved again.
    Manifest manifest = snapshots::SnapshotBuilder(builder_).seal(taken_at_unix_ms);
    // Entries naming blobs that are not stored cannot be saved; the manifest
    // is still what a comparison reads.
    (void)store_->store().save(manifest);
    return manifest;
}

Sha256 digest(const Bytes& bytes) { return Sha256::of(std::span<const std::uint8_t>(bytes)); }

namespace reels {

std::vector<float> samples(std::uint64_t frames, std::uint64_t seed) { return mt::noise(frames, seed); }

Bytes reel_of(const std::vector<float>& samples, const std::vector<std::uint64_t>& boundaries,
              const std::vector<std::string>& labels) {
    // The samples are interleaved stereo, so there are half as many frames as samples.
    const std::uint64_t frames = samples.size() / 2;
    Bytes bytes = mt::write_reel(mt::markers_of(frames, boundaries), samples).first;
    if (labels.empty()) return bytes;
    // The labels go in a LIST/adtl chunk after the cue chunk. Splice k starts
    // at the cue point of id k - 1; the first splice starts at no cue point
    // and so has no label.
    if (!labels.front().empty()) throw std::runtime_error("the first splice of a reel cannot carry a label");
    Bytes list;
    mt::put_id(list, "adtl");
    // Label k goes with cue id k - 1, and empty texts are skipped: labels {"", "kick", "", "hat"}
    // give entries for cue ids 0 and 2 only.
    for (std::uint32_t k = 1; k < labels.size(); ++k) {
        if (labels[k].empty()) continue;
        const Bytes entry = mt::label_entry(k - 1, mt::text_bytes(labels[k]));
        list.insert(list.end(), entry.begin(), entry.end());
    }
    mt::put_id(bytes, "LIST");
    mt::put_u32(bytes, static_cast<std::uint32_t>(list.size()));
    bytes.insert(bytes.end(), list.begin(), list.end());
    // The RIFF size at offset 4 counts every byte after the first 8, so it is rewritten once the
    // LIST chunk is on.
    mt::set_u32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return bytes;
}

Bytes module_reel(std::uint64_t frames, const std::vector<std::uint64_t>& boundaries, std::uint64_t seed,
                  const std::vector<std::string>& labels) {
    return reel_of(samples(frames, seed), boundaries, labels);
}

Bytes empty() { return Bytes(tessal_morphagene::empty_reel::bytes.begin(), tessal_morphagene::empty_reel::bytes.end()); }

Bytes cut_to_header(std::uint32_t frames) {
    Bytes bytes = empty();
    // Stereo float frames take 8 bytes each, and a cue chunk with one point takes 8 + 4 + 24; for
    // 48 000 frames the size is 36 + 384 000 + 36 = 384 072.
    mt::set_u32(bytes, 4, 36 + frames * 8 + 8 + 4 + 24);  // what the RIFF held: audio and a cue point
    return bytes;
}

Bytes markers_in_audio(std::uint32_t frames, std::uint64_t seed) {
    const Bytes reel = module_reel(frames, {}, seed);
    // The cue chunk the reel ends with, copied over the start of its audio.
    const Bytes cue(reel.end() - (8 + 4 + 24), reel.end());
    Bytes bytes = reel;
    // Offset 44 is the first byte after the 44-byte header, so the audio now begins with the last
    // 8 + 4 + 24 bytes of the reel.
    std::copy(cue.begin(), cue.end(), bytes.begin() + 44);
    return bytes;
}

Bytes fresh_recording(std::uint32_t frames, const std::vector<std::uint32_t>& boundaries, std::uint64_t seed) {
    std::vector<std::uint64_t> wide(boundaries.begin(), boundaries.end());
    Bytes bytes = module_reel(frames, wide, seed);
    // The RIFF size covers only the header and audio, so the cue chunk the writer placed after the
    // audio lies past its end.
    mt::set_u32(bytes, 4, 36 + frames * 8);
    return bytes;
}

Bytes pcm16(std::uint32_t frames) {
    mt::Riff riff;
    // PCM, two channels, 48 000 Hz, 192 000 bytes a second, 4-byte frames (2 channels of 2 bytes),
    // 16 bits.
    riff.chunk("fmt ", mt::fmt_body(1, 2, 48000, 192000, 4, 16));
    Bytes samples;
    // Each sample is k * 97 cut to 16 bits, a fixed pattern that is not silence.
    for (std::uint32_t k = 0; k < frames * 2; ++k) mt::put_u16(samples, static_cast<std::uint16_t>(k * 97));
    riff.chunk("data", samples);
    return riff.bytes();
}

Bytes sox(std::string_view arguments, double seconds) {
    // The process id and a rising counter keep each call's temporary file apart from other calls
    // and other test processes.
    static int counter = 0;
    const fs::path path =
        fs::temp_directory_path() / ("tessal-returns-sox-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".wav");
    // sox's stderr joins its stdout; any non-zero status throws with the command, and the file is
    // removed once read.
    const std::string command = "sox -n " + std::string(arguments) + " '" + path.string() + "' synth " +
                                std::to_string(seconds) + " sine 440 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    const std::string bytes = snapshots::testing::read_file(path);
    fs::remove(path);
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace reels

}  // namespace tessal_store::returns::testing
