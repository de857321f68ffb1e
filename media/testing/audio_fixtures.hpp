#pragma once
// Test fixtures for the decoding tests: temporary folders, hand-built RIFF,
// AIFF and FLAC headers, and runs of the real tools (sox, flac).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_media::testing::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// Runs a shell command line; fails the test (and answers false) unless it exits 0.
bool run(const std::string& command);
// Its standard output.
std::string run_output(const std::string& command);

void put_le16(Bytes& out, std::uint32_t v);
void put_le32(Bytes& out, std::uint32_t v);
void put_be16(Bytes& out, std::uint32_t v);
void put_be32(Bytes& out, std::uint32_t v);
void append(Bytes& out, std::string_view text);
void append(Bytes& out, const Bytes& more);

// A RIFF chunk (little-endian size, pad byte after odd sizes) or an AIFF chunk.
Bytes le_chunk(std::string_view id, const Bytes& body);
Bytes be_chunk(std::string_view id, const Bytes& body);
// "RIFF"/"FORM", size of what follows, the form, then the chunks.
Bytes riff(std::string_view form, const Bytes& chunks);
Bytes form(std::string_view kind, const Bytes& chunks);

// A plain 16-byte "fmt " body.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
// A 40-byte WAVE_FORMAT_EXTENSIBLE body.
Bytes fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::uint16_t valid_bits, std::uint32_t mask);
// An 18-byte "COMM" body with an integer sample rate.
Bytes comm_body(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                std::uint32_t rate);
// A 34-byte STREAMINFO body.
Bytes streaminfo(std::uint16_t min_block, std::uint16_t max_block, std::uint32_t rate,
                 unsigned channels, unsigned bits, std::uint64_t total,
                 const Bytes& md5 = Bytes(16, 0));
// A FLAC metadata block header.
Bytes flac_block_header(bool last, unsigned type, std::uint32_t length);

// A simple 16-bit WAVE of `frames` frames of a deterministic signal.
Bytes wave16(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames);

// Raw little-endian doubles as sox decodes a file (no dither).
std::vector<double> sox_decode(const std::filesystem::path& file);

}  // namespace tessal_media::testing::fixtures
