/*
 * Identifies files by their first bytes. Recognized matches the container signatures the decoders
 * read. Sniff handles files that did not match. It skips up to four leading ID3v2 tags, each time
 * asking io::head_at for a fresh head at the offset past the tag. It then classifies what follows
 * as a compressed format or not audio. A failed read behind a tag becomes the verdict itself.
 */
#include "store/sources/classify.hpp"

#include <cstring>
#include <string_view>

namespace tessal_store::sources::classify {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// Five stacked tags leave the head still starting with "ID3" after four skips, so the file is
// judged MP3.
constexpr int max_id3_tags = 4;

// The length check comes first, so memcmp never reads past the span.
bool has_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

FileVerdict compressed(Reason reason) { return {Kind::Unsupported, Recognition::Recognized, reason}; }

// The length of the ID3v2 tag the head starts with, when it starts with one.
std::optional<std::uint64_t> id3_tag_length(std::span<const std::uint8_t> head) {
    // The size is four bytes of 7 bits each; any byte at 0x80 or above means no tag. Bytes 0, 0,
    // 0, 0x7F give 127, so the tag spans 10 + 127 = 137 bytes, plus 10 when a v4 header sets flag
    // 0x10.
    if (head.size() < 10 || !has_at(head, 0, "ID3")) return std::nullopt;
    const std::uint8_t version = head[3];
    if (version < 2 || version > 4) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (head[i] >= 0x80) return std::nullopt;
        size = (size << 7) | head[i];
    }
    const bool footer = version == 4 && (head[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace

bool recognized(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    if (has_at(head, 0, "fLaC")) return true;
    if (head.size() < 12) return false;
    if ((has_at(head, 0, "RIFF") || has_at(head, 0, "RF64") || has_at(head, 0, "BW64")) && has_at(head, 8, "WAVE"))
        return true;
    return has_at(head, 0, "FORM") && (has_at(head, 8, "AIFF") || has_at(head, 8, "AIFC"));
}

FileVerdict sniff(int fd, std::uint64_t length, const io::Head& first) {
    io::Head head = first;
    std::uint64_t offset = 0;
    int skipped = 0;
    while (skipped < max_id3_tags) {
        auto tag = id3_tag_length(head.view());
        if (!tag) break;
        // If adding the tag length would wrap around, the offset is pinned to the file's length
        // instead.
        offset = offset + *tag < offset ? length : offset + *tag;
        auto next = io::head_at(fd, length, offset);
        if (!next) return next.error();
        head = *next;
        ++skipped;
    }
    const auto h = head.view();
    // A container the decoders know, found behind an ID3 tag, is refused as an unsupported
    // encoding rather than read.
    if (skipped > 0 && recognized(h)) return {Kind::Unsupported, Recognition::Recognized, Reason::UnsupportedEncoding};
    if (has_at(h, 0, "ID3")) return compressed(Reason::Mp3);
    if (has_at(h, 0, "OggS")) return compressed(Reason::Ogg);
    if (h.size() >= 8 && has_at(h, 4, "ftyp")) return compressed(Reason::Mp4);
    if (h.size() >= 2 && h[0] == 0xFF) {
        const std::uint8_t b = h[1];
        // For second byte 0xFB: 0xFB & 0xE6 = 0xE2 and 0xFB & 0x18 = 0x18, so MP3. For 0xF1: 0xF1
        // & 0xE6 = 0xE0 fails, and 0xF1 & 0xF6 = 0xF0 gives AAC.
        if ((b & 0xE6) == 0xE2 && (b & 0x18) != 0x08) return compressed(Reason::Mp3);
        if ((b & 0xF6) == 0xF0) return compressed(Reason::Aac);
    }
    // Once any tag was skipped, an unknown tail is still judged MP3.
    if (skipped > 0) return compressed(Reason::Mp3);
    return {Kind::Unsupported, std::nullopt, Reason::NotAudio};
}

}  // namespace tessal_store::sources::classify
