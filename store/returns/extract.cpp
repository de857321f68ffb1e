/*
 * Opens a reel file for reading samples, builds the file names under which a reel's splices are
 * written, and hashes whole files. ReelSamples::open reads the reel's facts and accepts only 48
 * kHz, two-channel, 32-bit float audio with at least one frame. It then hashes the whole file and
 * keeps the open descriptor. ReelSamples::read uses those facts' block_align and audio_offset to
 * fetch frame ranges with pread and turn them into doubles. splice_file_names joins a prefix, a
 * zero-padded number and a name cleaned to fit the file-name limit.
 */
#include "store/returns/extract.hpp"

#include "platform/files.hpp"
#include "platform/utf8.hpp"

#include <bit>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_store::returns::extract {

namespace {

using tessal_platform::IoError;
using tessal_platform::IoKind;

// Bytes read per call while hashing a file.
constexpr std::size_t hash_buffer = 65'536;
// Upper bound on the bytes asked of a single pread.
constexpr std::size_t most_per_read = 2'147'483'647;
constexpr std::uint64_t most_name_characters = 120;
constexpr std::size_t most_file_name = 250;  // before " ", the name's budget and ".wav" add up to 255

// Seeks back to byte 0 first, so the hash covers the whole file whatever position earlier reads
// left. Any read error gives none.
std::optional<Sha256> hash_whole(int file) {
    if (::lseek(file, 0, SEEK_SET) != 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(hash_buffer);
    snapshots::Hasher hasher;
    for (;;) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    return std::move(hasher).finish();
}

// Bytes the scalar takes in UTF-8, for example 2 for U+00E9.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The name as a file name allows it, within `budget` bytes; maybe empty.
std::string cleaned(std::string_view name, std::size_t budget) {
    using tessal_platform::utf8::is_space;
    // Undecodable bytes become U+FFFD one byte at a time, so decoding always moves forward.
    std::vector<char32_t> kept;
    std::size_t at = 0;
    while (at < name.size()) {
        char32_t c = 0;
        if (!tessal_platform::utf8::next_scalar(name, at, c)) {
            c = 0xFFFD;
            ++at;
        }
        // Drops C0 controls, DEL and C1 controls.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        kept.push_back(c == '/' || c == ':' ? U'-' : c);
    }
    // Leading and trailing spaces and dots are removed.
    auto trimmed = [&](char32_t c) { return is_space(c) || c == '.'; };
    std::size_t first = 0, last = kept.size();
    while (first < last && trimmed(kept[first])) ++first;
    while (last > first && trimmed(kept[last - 1])) --last;
    // At most 120 characters are kept after trimming.
    last = std::min<std::size_t>(last, first + most_name_characters);
    // Whole characters are added while they fit `budget` bytes, so a multibyte character is never
    // split. Spaces left at the cut are then removed.
    std::size_t bytes = 0, end = first;
    while (end < last && bytes + utf8_length(kept[end]) <= budget) bytes += utf8_length(kept[end++]);
    while (end > first && is_space(kept[end - 1])) --end;
    std::string out;
    for (std::size_t k = first; k < end; ++k) tessal_platform::utf8::append(out, kept[k]);
    return out;
}

}  // namespace

// Failing to open, failing to parse or failing to hash all give NotAReel. A parsed reel in another
// format gives NotReelFormat, and one with zero frames gives NoAudio.
std::expected<ReelSamples, SamplesRefusal> ReelSamples::open(const std::filesystem::path& path) {
    auto file = tessal_platform::open_file(path, O_RDONLY);
    if (!file) return std::unexpected(SamplesRefusal::NotAReel);
    auto read = reel::read_reel(file->get());
    auto* facts = std::get_if<ReelFacts>(&read);
    if (facts == nullptr) return std::unexpected(SamplesRefusal::NotAReel);
    if (!(facts->sample_rate == 48'000 && facts->channels == 2 && facts->bits_per_sample == 32 && facts->float_samples))
        return std::unexpected(SamplesRefusal::NotReelFormat);
    if (facts->frames == 0) return std::unexpected(SamplesRefusal::NoAudio);
    auto digest = hash_whole(file->get());
    if (!digest) return std::unexpected(SamplesRefusal::NotAReel);
    return ReelSamples(std::move(*facts), *digest, std::move(*file));
}

// Appends up to `frames` frames from `start` and returns how many it read; a start at or past the
// end reads none. With block_align 8 and audio_offset 80, frame 1000 starts at byte 8080. The
// checks refuse any start whose offset would overflow uint64 or off_t.
std::expected<std::uint64_t, IoError> ReelSamples::read(std::uint64_t start, std::uint64_t frames,
                                                        std::vector<double>& out) {
    const std::uint64_t left = start < facts.frames ? facts.frames - start : 0;
    const std::uint64_t n = std::min(frames, left);
    if (n == 0) return 0;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (start > most / facts.block_align || start * facts.block_align > most - facts.audio_offset ||
        start * facts.block_align + facts.audio_offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::unexpected(IoError{IoKind::Other, "offset"});
    const std::uint64_t position = start * facts.block_align + facts.audio_offset;

    // n frames lie within the data the reel's facts were read from.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n * 8));
    // Short reads continue where they stopped, and EINTR is retried. A zero-byte read before the
    // buffer is full is an error.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(bytes.size() - done, most_per_read);
        const ssize_t got = ::pread(file_.get(), bytes.data() + done, want, static_cast<off_t>(position + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (got == 0) return std::unexpected(IoError{IoKind::UnexpectedEof, "failed to fill whole buffer"});
        done += static_cast<std::size_t>(got);
    }
    // Eight bytes a frame, the size the format check in open requires, become two little-endian
    // floats, one per channel.
    out.reserve(out.size() + 2 * n);
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        const std::uint32_t bits = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                   std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
        out.push_back(static_cast<double>(std::bit_cast<float>(bits)));
    }
    return n;
}

// Numbers are at least two digits, or as wide as the count: 9 names give "01" to "09", and 120
// give "001" to "120".
std::vector<std::string> splice_file_names(std::string_view prefix,
                                           const std::vector<std::optional<std::string>>& names) {
    const std::size_t width = std::max<std::size_t>(2, std::to_string(names.size()).size());
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        std::string base(prefix);
        base.push_back('-');
        base.append(width - std::min(width, number.size()), '0');
        base.append(number);
        // The name gets what is left of 250 bytes after the prefix and number, or nothing when
        // those alone exceed it.
        const std::size_t budget = base.size() > most_file_name ? 0 : most_file_name - base.size();
        // A missing name, or one that cleans to empty, gives just the prefix and number, as in
        // "prefix-01.wav".
        const std::string name = names[k] ? cleaned(*names[k], budget) : std::string();
        out.push_back(name.empty() ? base + ".wav" : base + " " + name + ".wav");
    }
    return out;
}

}  // namespace tessal_store::returns::extract
