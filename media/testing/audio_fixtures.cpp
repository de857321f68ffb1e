/*
 * Helpers for building audio files byte by byte in tests and for running external commands. The
 * put_ functions append integers in either byte order. chunk and container lay out RIFF or FORM
 * files with the matching order, and the body builders make fmt, COMM and STREAMINFO contents.
 * TempDir gives each fixture a scratch directory, which is removed with its contents when the
 * object is destroyed.
 */
#include "media/testing/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tessal_media::testing::fixtures {

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX suffix in place, so the pattern string ends up holding the
    // created path; failure throws rather than leaving an empty path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessal-media-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors from the removal are swallowed, so the destructor does not throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // Any earlier contents are truncated, so rewriting one path leaves only the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string& command) {
    // stderr is discarded; a nonzero status is recorded as a non-fatal test failure and also
    // returned.
    const int status = std::system((command + " 2>/dev/null").c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

std::string run_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened, the result is empty and no test failure is recorded.
    if (!pipe) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // The output is read to its end before the exit status is checked.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

void put_le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

namespace {

using PutSize = void (*)(Bytes&, std::uint32_t);

// The size field counts only the body; an odd body gets one zero pad byte that the size leaves
// out.
Bytes chunk(PutSize put_size, std::string_view id, const Bytes& body) {
    Bytes out;
    append(out, id);
    put_size(out, static_cast<std::uint32_t>(body.size()));
    append(out, body);
    if (body.size() & 1) out.push_back(0);
    return out;
}

Bytes container(PutSize put_size, std::string_view magic, std::string_view kind, const Bytes& chunks) {
    Bytes out;
    append(out, magic);
    // The container size counts the four-byte kind id plus all the chunks, but not its own magic
    // and size fields.
    put_size(out, static_cast<std::uint32_t>(chunks.size() + 4));
    append(out, kind);
    append(out, chunks);
    return out;
}

}  // namespace

Bytes le_chunk(std::string_view id, const Bytes& body) { return chunk(put_le32, id, body); }
Bytes be_chunk(std::string_view id, const Bytes& body) { return chunk(put_be32, id, body); }
Bytes riff(std::string_view kind, const Bytes& chunks) { return container(put_le32, "RIFF", kind, chunks); }
Bytes form(std::string_view kind, const Bytes& chunks) { return container(put_be32, "FORM", kind, chunks); }

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    // align is the bytes per frame; fmt_body(1, 1, 8'000, 8) gives align 1 and a byte rate of
    // 8,000, 16 bytes in all.
    const std::uint32_t align = channels * (bits / 8u);
    put_le16(b, tag);
    put_le16(b, channels);
    put_le32(b, rate);
    put_le32(b, rate * align);
    put_le16(b, align);
    put_le16(b, bits);
    return b;
}

Bytes fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::uint16_t valid_bits, std::uint32_t mask) {
    // The 16-byte base, with tag 0xFFFE, is followed by an extension size of 22, the valid bits,
    // the mask, sub_tag and a fixed 12-byte tail. That makes 40 bytes, the largest format body the
    // region scan accepts.
    Bytes b = fmt_body(0xFFFE, channels, rate, bits);
    put_le16(b, 22);
    put_le16(b, valid_bits);
    put_le32(b, mask);
    put_le32(b, sub_tag);
    const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 12);
    return b;
}

Bytes comm_body(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                std::uint32_t rate) {
    Bytes b;
    put_be16(b, channels);
    put_be32(b, frames);
    put_be16(b, bits);
    // 80-bit extended: normalise the integer rate into the mantissa's top bit.
    int top = 31;
    while (!((rate >> top) & 1)) --top;
    // The exponent is the bias 0x3FFF plus the index of the rate's top set bit, and the mantissa
    // shifts that bit to bit 63. For 44,100 the top bit is 15, giving exponent 0x400E and mantissa
    // 44,100 << 48.
    put_be16(b, static_cast<std::uint32_t>(0x3FFF + top));
    const std::uint64_t mantissa = std::uint64_t{rate} << (63 - top);
    put_be32(b, static_cast<std::uint32_t>(mantissa >> 32));
    put_be32(b, static_cast<std::uint32_t>(mantissa));
    return b;
}

Bytes streaminfo(std::uint16_t min_block, std::uint16_t max_block, std::uint32_t rate,
                 unsigned channels, unsigned bits, std::uint64_t total, const Bytes& md5) {
    // The two block sizes take two bytes each and the frame sizes take six. Then 64 bits pack the
    // rate (20 bits), channels minus 1 (3), bits minus 1 (5) and the total (36), followed by the
    // md5 bytes.
    Bytes b;
    put_be16(b, min_block);
    put_be16(b, max_block);
    b.insert(b.end(), 6, 0);  // frame sizes unknown
    // total is masked to 36 bits, so it cannot spill into the bits field.
    const std::uint64_t packed = (std::uint64_t{rate} << 44) | (std::uint64_t{channels - 1} << 41) |
                                 (std::uint64_t{bits - 1} << 36) | (total & 0xF'FFFF'FFFFull);
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(packed >> (8 * i)));
    append(b, md5);
    return b;
}

Bytes flac_block_header(bool last, unsigned type, std::uint32_t length) {
    // The first byte holds the last-block bit and the type; the length is written as 24 bits
    // big-endian, with any higher bits dropped.
    return Bytes{static_cast<std::uint8_t>((last ? 0x80 : 0) | type),
                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
}

Bytes wave16(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    Bytes data;
    // A fixed seed and a linear congruential step give the same samples on every call, each sample
    // taken from the upper 16 bits of the state.
    std::uint32_t x = 12345;
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
        x = x * 1103515245u + 12345u;
        put_le16(data, (x >> 16) & 0xFFFF);
    }
    Bytes chunks = le_chunk("fmt ", fmt_body(1, channels, rate, 16));
    append(chunks, le_chunk("data", data));
    return riff("WAVE", chunks);
}

std::vector<double> sox_decode(const std::filesystem::path& file) {
    // -D turns dithering off, and the decoded audio comes out on standard output as raw
    // little-endian 64-bit floats.
    const std::string raw =
        run_output("sox -D '" + file.string() + "' -t f64 -e floating-point -L - 2>/dev/null");
    // Any bytes beyond a whole number of 8-byte values are dropped.
    std::vector<double> out(raw.size() / 8);
    std::memcpy(out.data(), raw.data(), out.size() * 8);
    return out;
}

}  // namespace tessal_media::testing::fixtures
