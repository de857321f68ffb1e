// The interpretation of the bodies that the chunk walk reads: fmt, fact, cue
// and LIST (with the labels of an "adtl" list).
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "morphagene/inspect/bytes.hpp"
#include "morphagene/inspect/walk.hpp"

namespace tessal_morphagene::inspect::walk {

using report::ChunkKind;
using report::FourCc;
namespace f = findings::finding;

namespace {

using Body = std::span<const std::uint8_t>;

// Format tag that marks an extensible header; only such a header with at least 40 bytes has its
// extension read.
constexpr std::uint16_t extensible_tag = 0xFFFE;
// Bytes 26 to 39 of a sub-format GUID of the standard WAVE family
// xxxxxxxx-0000-0010-8000-00aa00389b71, after the two bytes of the code.
constexpr std::uint8_t guid_family_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Picks the layout from the size the chunk header declares, not from the bytes read, so a cut
// 18-byte chunk still counts as Plain18; any other size is OtherSize.
report::FormatLayout layout_of_size(std::uint32_t size) {
    if (size == 16) return report::FormatLayout::Plain16;
    if (size == 18) return report::FormatLayout::Plain18;
    return report::FormatLayout::OtherSize;
}

// Format code 1 maps to integer samples, 3 to float, and every other code to Other.
report::SampleKind kind_of_code(std::uint16_t code) {
    if (code == 1) return report::SampleKind::Integer;
    if (code == 3) return report::SampleKind::Float;
    return report::SampleKind::Other;
}

// Reads offsets 18 to 39, so the caller must pass at least 40 bytes. The GUID text prints its
// first three fields as little-endian numbers and its last two as raw hex in stored order. The
// code is kept only when bytes 26 to 39 match the family tail; otherwise subformat_code stays
// empty and the caller picks kind Other.
report::FormatExtension extension_of(Body b) {
    report::FormatExtension ext;
    ext.valid_bits = bytes::u16_at(b, 18);
    ext.channel_mask = bytes::u32_at(b, 20);
    ext.subformat = fmt::format("{:08x}-{:04x}-{:04x}-{}-{}", bytes::u32_at(b, 24), bytes::u16_at(b, 28),
                                bytes::u16_at(b, 30), bytes::hex(b.subspan(32, 2)), bytes::hex(b.subspan(34, 6)));
    if (std::equal(std::begin(guid_family_tail), std::end(guid_family_tail), b.begin() + 26))
        ext.subformat_code = bytes::u16_at(b, 24);
    return ext;
}

// Records the format even when its fields disagree: each inconsistency raises a finding, and only
// a body under 16 bytes leaves walk.fmt unset.
void interpret_fmt(Walk& walk, std::uint64_t offset, std::uint32_t size, Body b) {
    if (b.size() < 16) {
        walk.raise(f::FormatTooShort{static_cast<std::uint32_t>(b.size())});
        return;
    }
    report::WaveFormat w;
    w.offset = offset;
    w.size = size;
    w.format_tag = bytes::u16_at(b, 0);
    w.channels = bytes::u16_at(b, 2);
    w.sample_rate = bytes::u32_at(b, 4);
    w.byte_rate = bytes::u32_at(b, 8);
    w.block_align = bytes::u16_at(b, 12);
    w.bits_per_sample = bytes::u16_at(b, 14);
    if (b.size() >= 18) w.extra_size = bytes::u16_at(b, 16);
    if (w.format_tag == extensible_tag && b.size() >= 40) {
        w.layout = report::FormatLayout::Extensible;
        w.extension = extension_of(b);
        w.sample_kind = w.extension->subformat_code ? kind_of_code(*w.extension->subformat_code)
                                                    : report::SampleKind::Other;
    } else if (w.format_tag == extensible_tag) {
        walk.raise(f::ExtensibleTooShort{static_cast<std::uint32_t>(b.size())});
        // An extensible header without its extension fits no known layout.
        w.layout = report::FormatLayout::OtherSize;
        w.sample_kind = report::SampleKind::Other;
    } else {
        w.layout = layout_of_size(size);
        w.sample_kind = kind_of_code(w.format_tag);
    }
    // Block alignment should be channels times whole bytes per sample, rounding bits up: 2
    // channels of 24 bits give 2 * 3 = 6, and 12 bits round up to 2 bytes. 64-bit arithmetic keeps
    // the product of 16-bit fields from overflowing.
    const std::uint64_t expected_align = std::uint64_t{w.channels} * ((std::uint64_t{w.bits_per_sample} + 7) / 8);
    if (expected_align != w.block_align)
        walk.raise(f::FormatMismatch{"block_align", expected_align, w.block_align});
    // The rate is checked against the stored block_align, not the expected one, so a rate
    // consistent with a wrong alignment raises no second mismatch: 6 * 48000 = 288000.
    const std::uint64_t expected_rate = std::uint64_t{w.block_align} * w.sample_rate;
    if (expected_rate != w.byte_rate) walk.raise(f::FormatMismatch{"byte_rate", expected_rate, w.byte_rate});
    walk.fmt.record = std::move(w);
}

// A body under 4 bytes still stores a record, with frames left empty, beside the FactTooShort
// finding.
void interpret_fact(Walk& walk, std::uint64_t offset, Body b) {
    report::FactChunk fact{offset, std::nullopt};
    if (b.size() < 4) walk.raise(f::FactTooShort{static_cast<std::uint32_t>(b.size())});
    else fact.frames = bytes::u32_at(b, 0);
    walk.fact.record = fact;
}

// Two sizes are in play: the declared chunk size decides how many 24-byte points should fit, while
// the body actually read bounds how many are parsed. A 52-byte chunk leaves room 48, so fits is 2;
// a 50-byte one leaves 46, raising CueSizeUneven with remainder 22 and fitting 1.
void interpret_cue(Walk& walk, std::uint64_t offset, std::uint32_t size, Body b) {
    if (b.size() < 4) {
        walk.raise(f::CueTooShort{static_cast<std::uint32_t>(b.size())});
        return;
    }
    report::CueChunk cue;
    cue.offset = offset;
    cue.declared = bytes::u32_at(b, 0);
    const std::uint32_t room = size >= 4 ? size - 4 : 0;
    if (room % 24 != 0) walk.raise(f::CueSizeUneven{size, room % 24});
    const std::uint64_t fits = room / 24;
    if (fits != cue.declared) walk.raise(f::CueCountMismatch{cue.declared, fits});
    const std::uint32_t limit = walk.limits.max_cue_points;
    if (cue.declared > limit) walk.raise(f::TooManyCuePoints{cue.declared, limit});

    // Parses the smallest of the whole points present in the read body, the declared count and the
    // limit, so nothing reads past the span: declared 5, limit 1000 and 60 bytes read give (60 -
    // 4) / 24 = 2.
    const std::uint64_t n = std::min<std::uint64_t>({(b.size() - 4) / 24, cue.declared, limit});
    cue.points.reserve(n);
    // Counts each id's occurrences; the ordered map yields one DuplicateCueId per repeated id, in
    // ascending id order.
    std::map<std::uint32_t, std::uint32_t> carriers;
    for (std::uint64_t k = 0; k < n; ++k) {
        const Body p = b.subspan(4 + 24 * k, 24);
        report::CuePoint point{bytes::u32_at(p, 0),  bytes::u32_at(p, 4),  FourCc::at(p.subspan(8)),
                               bytes::u32_at(p, 12), bytes::u32_at(p, 16), bytes::u32_at(p, 20)};
        if (point.position != point.sample_offset)
            walk.raise(f::CuePositionMismatch{point.id, point.position, point.sample_offset});
        if (point.chunk != FourCc::of("data") || point.chunk_start != 0 || point.block_start != 0)
            walk.raise(f::CueNotInData{point.id});
        ++carriers[point.id];
        cue.points.push_back(point);
    }
    for (const auto& [id, count] : carriers)
        if (count > 1) walk.raise(f::DuplicateCueId{id});
    // complete is false whenever fewer points were parsed than declared, whether the body was cut
    // or the limit applied.
    cue.complete = n == cue.declared;
    walk.cue.record = std::move(cue);
}

// Past max_labels the entry is dropped, and the too_many_labels flag on the walk keeps
// TooManyLabels to one finding per walk. The first 4 bytes are the cue id; the text ends at the
// first zero byte or the body's end.
void read_label(Walk& walk, std::uint64_t list_offset, std::uint64_t at, FourCc id, Body body) {
    if (walk.labels.size() >= walk.limits.max_labels) {
        if (!walk.too_many_labels) walk.raise(f::TooManyLabels{walk.limits.max_labels});
        walk.too_many_labels = true;
        return;
    }
    if (body.size() < 4) {
        walk.raise(f::ListEntryCut{list_offset, at});
        return;
    }
    report::Label label;
    label.offset = at;
    label.chunk = id;
    label.cue_id = bytes::u32_at(body, 0);
    Body text = body.subspan(4);
    text = text.first(std::find(text.begin(), text.end(), 0) - text.begin());
    const std::uint64_t length = text.size();
    const std::uint32_t limit = walk.limits.max_label_bytes;
    // At most max_label_bytes are kept, while length keeps the full size for the truncation
    // finding.
    const Body kept = text.first(std::min<std::uint64_t>(length, limit));

    // Text with no byte at or above 0x80 is ASCII, and text wholly valid as UTF-8 stays UTF-8.
    // When the limit cut the text inside an unfinished sequence and the valid part already holds
    // non-ASCII bytes, only that valid part is kept as UTF-8. Anything else is read as Latin-1 and
    // converted.
    const auto prefix = bytes::utf8_prefix(kept);
    const auto valid = kept.first(prefix.valid);
    const bool high = std::any_of(kept.begin(), kept.end(), [](std::uint8_t c) { return c >= 0x80; });
    if (!high) {
        label.text.assign(kept.begin(), kept.end());
        label.encoding = report::LabelEncoding::Ascii;
    } else if (prefix.valid == kept.size()) {
        label.text.assign(kept.begin(), kept.end());
        label.encoding = report::LabelEncoding::Utf8;
    } else if (length > limit && prefix.incomplete_at_end &&
               std::any_of(valid.begin(), valid.end(), [](std::uint8_t c) { return c >= 0x80; })) {
        label.text.assign(valid.begin(), valid.end());
        label.encoding = report::LabelEncoding::Utf8;
    } else {
        label.text = bytes::latin1_to_utf8(kept);
        label.encoding = report::LabelEncoding::Latin1;
    }
    if (length > limit) {
        label.truncated = true;
        walk.raise(f::LabelTruncated{label.cue_id, limit, at, length});
    }
    walk.labels.push_back(std::move(label));
}

// Walks the entries after the 4-byte list type; each entry's offset at is a file offset, the LIST
// header's 8 bytes plus pos. walk.list_entries counts across every list in the walk. A cut or the
// limit stops the loop, but the entries read so far are still returned.
std::optional<report::ListChunk> interpret_list(Walk& walk, std::uint64_t offset, Body b) {
    // Too short for the type: no list, and the cut is placed at the body's start, offset + 8.
    if (b.size() < 4) {
        walk.raise(f::ListEntryCut{offset, offset + 8});
        return std::nullopt;
    }
    report::ListChunk list;
    list.list_type = FourCc::at(b);
    const bool adtl = list.list_type == FourCc::of("adtl");
    std::uint64_t pos = 4;
    while (pos < b.size()) {
        const std::uint64_t at = offset + 8 + pos;
        if (walk.list_entries >= walk.limits.max_list_entries) {
            walk.raise(f::TooManyListEntries{walk.limits.max_list_entries, offset});
            break;
        }
        // The entry header needs 8 bytes; once b.size() - pos is at least 8, the size check below
        // cannot wrap.
        if (b.size() - pos < 8) {
            walk.raise(f::ListEntryCut{offset, at});
            break;
        }
        const FourCc id = FourCc::at(b.subspan(pos));
        const std::uint32_t size = bytes::u32_at(b, pos + 4);
        // An entry whose declared size runs past the body is not recorded.
        if (b.size() - pos - 8 < size) {
            walk.raise(f::ListEntryCut{offset, at});
            break;
        }
        list.entries.push_back(report::ListEntry{at, id, size});
        ++walk.list_entries;
        // Only labl and note entries of an adtl list become labels; entries of other lists are
        // listed but not read.
        if (adtl && (id == FourCc::of("labl") || id == FourCc::of("note")))
            read_label(walk, offset, at, id, b.subspan(pos + 8, size));
        // Odd sizes skip a pad byte: a 3-byte entry at pos 4 moves pos to 4 + 8 + 3 + 1 = 16. If
        // that pad is missing at the end, pos passes b.size() and the loop simply ends.
        pos += 8 + std::uint64_t{size} + (size % 2);
    }
    return list;
}

}  // namespace

// Format, fact and cue bodies store their records in walk and yield nothing; only a LIST returns a
// value, and other kinds are ignored here.
std::optional<report::ListChunk> interpret(Walk& walk, ChunkKind kind, std::uint64_t offset,
                                           std::uint32_t size, std::span<const std::uint8_t> body) {
    switch (kind) {
    case ChunkKind::Format: interpret_fmt(walk, offset, size, body); break;
    case ChunkKind::Fact: interpret_fact(walk, offset, body); break;
    case ChunkKind::Cue: interpret_cue(walk, offset, size, body); break;
    case ChunkKind::List: return interpret_list(walk, offset, body);
    default: break;
    }
    return std::nullopt;
}

}  // namespace tessal_morphagene::inspect::walk
