/*
 * Checks the 12-byte RIFF/WAVE header, then walks the chunk headers that follow it. Each chunk is
 * recorded, and a body is read only when it is interpreted or previewed. run refuses bad headers,
 * builds the RiffHeader, starts a Walk, runs chunks and then finish, in that order. The Walk is
 * shared state: chunks appends records, notes the first offset of fmt, fact, cue and data, and
 * tracks chunks past the RIFF end. Structural problems become findings and may stop the walk
 * early, clearing complete; only header problems and I/O failures become refusals.
 */
#include "morphagene/inspect/walk.hpp"

#include <algorithm>
#include <limits>

#include "morphagene/inspect/bytes.hpp"

namespace tessal_morphagene::inspect::walk {

using report::ChunkKind;
using report::FourCc;
namespace f = findings::finding;

namespace {

// Clamps to the maximum instead of wrapping, so body_end stays at or past body.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// All four id bytes must be printable ASCII; anything else is taken as a sign the walk has lost
// its place.
bool printable(const FourCc& id) {
    return std::all_of(id.bytes.begin(), id.bytes.end(), [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

// Returns the earlier offset if a chunk of this kind was already met; otherwise it records this
// offset and returns nothing. The first chunk therefore wins, and later ones are reported as
// duplicates.
template <typename Record>
std::optional<std::uint64_t> meet(Seen<Record>& seen, std::uint64_t offset) {
    if (seen.met()) return seen.offset;
    seen.offset = offset;
    return std::nullopt;
}

}  // namespace

// The collector is rebuilt with the cap from the default limits, so findings beyond max_findings
// are counted as dropped.
Walk Walk::start(const report::RiffHeader& header) {
    Walk walk;
    walk.file_length = header.file_length;
    walk.declared_end = header.declared_end;
    walk.collector = findings::Collector(walk.limits.max_findings);
    return walk;
}

std::expected<report::Inspection, findings::Refusal> run(source::Source& source) {
    const std::uint64_t length = source.length();
    // Fewer than 12 bytes cannot hold the container id, the size and the form.
    if (length < 12) return std::unexpected(findings::Refusal{findings::refusal::TooShort{length}});
    auto head = source::read(source, 0, 12);
    if (!head) return std::unexpected(head.error());
    const auto& h = *head;
    const FourCc container = FourCc::at(h);
    // Known RIFF-like containers get their own refusal, separate from NotRiff.
    if (container == FourCc::of("BW64") || container == FourCc::of("RF64") ||
        container == FourCc::of("RIFX"))
        return std::unexpected(findings::Refusal{findings::refusal::UnsupportedContainer{container}});
    if (container != FourCc::of("RIFF"))
        return std::unexpected(findings::Refusal{findings::refusal::NotRiff{container}});
    const FourCc form = FourCc::at(std::span(h).subspan(8));
    if (form != FourCc::of("WAVE"))
        return std::unexpected(findings::Refusal{findings::refusal::NotWave{form}});

    report::RiffHeader header;
    header.form = form;
    header.riff_size = bytes::u32_at(h, 4);
    // riff_size counts the bytes after the 8-byte id and size, and the sum is done in 64 bits so
    // it cannot wrap. For example, riff_size 36 gives declared_end 44.
    header.declared_end = std::uint64_t{header.riff_size} + 8;
    header.file_length = length;
    // When the lengths are equal, extent keeps its default.
    if (length > header.declared_end)
        header.extent = {report::RiffExtent::Kind::Longer, length - header.declared_end};
    else if (length < header.declared_end)
        header.extent = {report::RiffExtent::Kind::Shorter, header.declared_end - length};

    Walk walk = Walk::start(header);
    // Only a short file is raised here; bytes past the declared end are reported per chunk as
    // BeyondRiffEnd.
    if (length < header.declared_end) walk.raise(f::RiffSizeBeyondFile{header.declared_end, length});
    // A refusal from the walk aborts the whole inspection, and finish never runs.
    if (auto walked = chunks(walk, source); !walked) return std::unexpected(walked.error());
    return finish(std::move(walk), std::move(header));
}

std::expected<void, findings::Refusal> chunks(Walk& walk, source::Source& source) {
    const std::uint64_t length = walk.file_length;
    std::uint64_t offset = 12;
    // The loop runs to the file's end, not the declared end, so chunks appended past the RIFF size
    // are still walked.
    while (offset < length) {
        const std::uint64_t remaining = length - offset;
        // Fewer than 8 bytes cannot hold a chunk header; they are reported and the walk ends with
        // complete left true.
        if (remaining < 8) {
            walk.raise(f::TrailingBytes{offset, remaining});
            return {};
        }
        // The cap is checked before the next header is read, and stopping here marks the walk
        // incomplete.
        if (walk.chunks.size() >= walk.limits.max_chunks) {
            walk.raise(f::TooManyChunks{walk.limits.max_chunks, offset});
            walk.complete = false;
            return {};
        }
        auto head = source::read(source, offset, 8);
        if (!head) return std::unexpected(head.error());
        const FourCc id = FourCc::at(*head);
        const std::uint32_t size = bytes::u32_at(*head, 4);
        const bool after_end = offset >= walk.declared_end;
        // Only the first chunk at or past declared_end opens the trailing record and raises
        // BeyondRiffEnd.
        if (after_end && !walk.trailing) {
            walk.trailing = report::TrailingChunks{offset, {}};
            walk.raise(f::BeyondRiffEnd{walk.declared_end, length});
        }
        // A garbled id means the size beside it cannot be trusted, so the walk stops.
        if (!printable(id)) {
            walk.raise(f::UnreadableChunkId{id, offset, remaining});
            walk.complete = false;
            return {};
        }

        const std::uint64_t body = offset + 8;
        const std::uint64_t body_end = saturating_add(body, size);
        // room is the number of bytes after the header. For example, length 100, offset 80 and
        // size 30 give body 88, room 12 and present 12, so the chunk is cut.
        const std::uint64_t room = length - body;
        const std::uint64_t present = std::min<std::uint64_t>(size, room);
        report::Chunk chunk;
        chunk.index = static_cast<std::uint32_t>(walk.chunks.size());
        chunk.id = id;
        chunk.offset = offset;
        chunk.size = size;
        chunk.present = present;
        chunk.after_end = after_end;
        // An odd size needs one pad byte after the body. Size 3 with body 20 in a 24-byte file
        // gives body_end 23 < 24, so the pad is Present.
        chunk.pad = (size % 2 == 0)     ? report::PadByte::NotNeeded
                    : body_end < length ? report::PadByte::Present
                                        : report::PadByte::Missing;
        // Only chunks that start inside the RIFF are reported for crossing its end.
        if (!after_end && body_end > walk.declared_end) walk.raise(f::ChunkCrossesRiffEnd{id, offset});

        std::optional<std::uint64_t> first;
        if (id == FourCc::of("fmt ")) {
            first = meet(walk.fmt, offset);
            chunk.kind = ChunkKind::Format;
        } else if (id == FourCc::of("fact")) {
            first = meet(walk.fact, offset);
            chunk.kind = ChunkKind::Fact;
        } else if (id == FourCc::of("cue ")) {
            first = meet(walk.cue, offset);
            chunk.kind = ChunkKind::Cue;
        } else if (id == FourCc::of("data")) {
            // data keeps its own record because its size and present bytes are needed later to
            // count frames.
            if (walk.data) first = walk.data->offset;
            else walk.data = DataSeen{offset, size, present};
            chunk.kind = ChunkKind::Data;
        } else if (id == FourCc::of("LIST")) {
            chunk.kind = ChunkKind::List;
        } else {
            chunk.kind = ChunkKind::Other;
        }
        // A duplicate's kind is replaced, so it is only previewed and never interpreted.
        if (first) {
            walk.raise(f::DuplicateChunk{id, offset, *first});
            chunk.kind = ChunkKind::Duplicate;
        }

        switch (chunk.kind) {
        case ChunkKind::Data:
            break;  // the samples are never read
        case ChunkKind::Format:
        case ChunkKind::Fact:
        case ChunkKind::Cue:
        case ChunkKind::List:
            // An oversized body is not read at all. Otherwise present bytes are read, which may be
            // fewer than size when the chunk is cut, and interpret receives both.
            if (size > walk.limits.max_interpreted_size) {
                walk.raise(f::ChunkTooLarge{id, size, walk.limits.max_interpreted_size, offset});
            } else {
                auto bytes = source::read(source, body, present);
                if (!bytes) return std::unexpected(bytes.error());
                chunk.list = interpret(walk, chunk.kind, offset, size, *bytes);
            }
            break;
        case ChunkKind::Duplicate:
        case ChunkKind::Other: {
            // Unknown and duplicate chunks get at most preview_bytes of hex.
            auto bytes = source::read(source, body, std::min<std::uint64_t>(present, walk.limits.preview_bytes));
            if (!bytes) return std::unexpected(bytes.error());
            chunk.preview = bytes::hex(*bytes);
            break;
        }
        }

        walk.chunks.push_back(std::move(chunk));
        // trailing was set when the first after_end chunk was met, so dereferencing it here holds.
        if (after_end) walk.trailing->ids.push_back(id);
        // A cut chunk is still recorded above, and the walk then stops incomplete.
        if (room < size) {
            walk.raise(f::ChunkCut{id, size, offset, present});
            walk.complete = false;
            return {};
        }
        // An odd chunk that ends exactly at the file's end lacks its pad byte; the walk stops, but
        // complete stays true.
        if (size % 2 == 1 && body_end == length) {
            walk.raise(f::PadByteMissing{id, offset});
            return {};
        }
        // The next header starts past any pad byte. For example, offset 12 with size 3 gives
        // body_end 23, and the next chunk starts at 24.
        offset = body_end + (size % 2);
    }
    return {};
}

}  // namespace tessal_morphagene::inspect::walk
