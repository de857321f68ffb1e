/*
 * Reads an open file as a reel using position-only reads, and reports either every fact or one
 * reason it cannot. read_head walks the chunks once and fills the format, frame and marker facts.
 * It also builds the list of splice positions: 0, each interior boundary, then the frame count.
 * read_reel_until then digests the audio region by region while digesting the whole audio
 * alongside. Next it checks whether the audio opens with a copied cue chunk, and finally digests
 * every other chunk as the layout. audible_in shares read_head and the cue check but skips the
 * digests; audible and damage_of judge finished facts.
 */
#include "store/returns/reel.hpp"

#include "media/inspection.hpp"
#include "morphagene/inspect/source.hpp"
#include "morphagene/inspect/walk.hpp"
#include "platform/sha256_pair.hpp"

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace tessal_store::returns::reel {
namespace {

namespace report = tessal_morphagene::inspect::report;
using report::FourCc;
using snapshots::Hasher;

// Caps each pread and the buffer at 64 KiB, so larger regions take several reads. Until is
// consulted before each of those reads.
constexpr std::size_t most_per_read = 65'536;
// Compared with the raw format tag, not the resolved code. A file whose extensible sub-format
// resolves to float still counts as extensible.
constexpr std::uint16_t extensible_tag = 0xFFFE;

// The array of five holds the four id characters plus the literal's terminating null.
bool is(const FourCc& id, const char (&text)[5]) { return id == FourCc::of(text); }

std::uint32_t u32_le(const std::uint8_t* p) {
    // Little-endian: bytes 34 00 00 00 give 52.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Short means end of file came before the buffer filled. Failed means a read error or an offset
// that off_t cannot hold.
enum class ReadEnd { Full, Short, Failed };

// Fills the whole buffer from `offset`, retrying interrupted reads.
ReadEnd read_exact(int file, std::uint64_t offset, std::uint8_t* into, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // Checked before the cast, since an offset above the off_t maximum would turn negative.
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ReadEnd::Failed;
        const ssize_t got = ::pread(file, into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            // An interrupted read is retried from the same point, with nothing counted.
            if (errno == EINTR) continue;
            return ReadEnd::Failed;
        }
        // A zero-byte pread is end of file. hash_splices maps Short and Failed alike to
        // audio_cut_short; layout_of maps both to io.
        if (got == 0) return ReadEnd::Short;
        done += static_cast<std::size_t>(got);
    }
    return ReadEnd::Full;
}

struct Splices {
    Sha256 whole;
    std::vector<Sha256> regions;
};

// The whole-audio digest and one digest per region between consecutive
// positions, read back to back from the first position.
std::variant<Splices, ReelUnreadable> hash_splices(int file, std::uint64_t audio_offset, std::uint16_t block_align,
                                                   const std::vector<std::uint64_t>& positions, const Until& until) {
    // Fed only on the early return below, where it yields the digest of no bytes. Fewer than two
    // positions happens only when the data chunk holds less than one frame.
    Hasher whole;
    Splices out;
    if (positions.size() < 2) {
        out.whole = std::move(whole).finish();
        return out;
    }
    const auto most = std::numeric_limits<std::uint64_t>::max();
    // Checks that audio_offset + first position × block_align fits in 64 bits. It divides instead
    // of multiplying, so the check itself cannot overflow; read_head has already rejected a block
    // align of 0.
    if (positions.front() > (most - audio_offset) / block_align) return ReelUnreadable::audio_cut_short;
    std::uint64_t at = audio_offset + positions.front() * block_align;
    std::vector<std::uint8_t> buffer(most_per_read);
    // The region's digest and the whole audio's, from the same reads.
    tessal_platform::Sha256Pair digests;
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
        const std::uint64_t u = positions[k], v = positions[k + 1];
        // Positions must not go backwards, and a region's byte length must fit in 64 bits. Either
        // failure is reported as audio cut short.
        if (v < u || (v - u) > most / block_align) return ReelUnreadable::audio_cut_short;
        // Positions 1000 and 2500 at block align 8 give 12000 bytes, which is one read.
        std::uint64_t left = (v - u) * block_align;
        while (left > 0) {
            // A stop from the caller is reported as io, even though the file itself gave no error.
            if (until()) return ReelUnreadable::io;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            // Reading continues from where the previous region ended, so the regions cover the
            // audio back to back.
            if (read_exact(file, at, buffer.data(), want) != ReadEnd::Full) return ReelUnreadable::audio_cut_short;
            // Each region's digest covers only its own bytes; the tests compare every one with an
            // outside digest of that stretch. The second digest runs on across all regions.
            digests.update_both(std::span<const std::uint8_t>(buffer.data(), want));
            at += want;
            left -= want;
        }
        out.regions.push_back(Sha256{digests.finish_first()});
    }
    // Covers the first position through the frame count. A trailing partial frame is left out: 83
    // data bytes at block align 8 hash 80.
    out.whole = Sha256{digests.finish_second()};
    return out;
}

// Everything in the file that is neither audio, markers nor labels: the other
// chunks with their ids and declared sizes, and where the RIFF ends.
std::variant<Sha256, ReelUnreadable> layout_of(int file, const report::Inspection& inspection, const Until& until) {
    // Audio, cue points and labels are skipped, so relabelling or new audio leaves this digest
    // unchanged.
    Hasher hasher;
    std::vector<std::uint8_t> buffer(most_per_read);
    for (const auto& chunk : inspection.chunks) {
        if (is(chunk.id, "data") || is(chunk.id, "cue ") || is(chunk.id, "LIST")) continue;
        // The id and the declared size go in, with the size in little-endian order as it is
        // stored. A chunk whose size alone changed therefore still changes the layout.
        hasher.update(std::span<const std::uint8_t>(chunk.id.bytes));
        const std::uint8_t size[4] = {static_cast<std::uint8_t>(chunk.size), static_cast<std::uint8_t>(chunk.size >> 8),
                                      static_cast<std::uint8_t>(chunk.size >> 16),
                                      static_cast<std::uint8_t>(chunk.size >> 24)};
        hasher.update(std::span<const std::uint8_t>(size));
        // The body starts after the 8-byte id and size header.
        std::uint64_t at = chunk.offset + 8;
        // Reads the lesser of the declared size and the bytes actually present, so a chunk cut off
        // by the end of the file hashes what is there.
        std::uint64_t left = std::min<std::uint64_t>(chunk.size, chunk.present);
        while (left > 0) {
            if (until()) return ReelUnreadable::io;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (read_exact(file, at, buffer.data(), want) != ReadEnd::Full) return ReelUnreadable::io;
            hasher.update(std::span<const std::uint8_t>(buffer.data(), want));
            at += want;
            left -= want;
        }
    }
    // Ends with a tag for how the RIFF size relates to the file length. Files with equal chunks
    // but different RIFF sizes therefore get different layouts.
    switch (inspection.riff.extent.kind) {
        case report::RiffExtent::Kind::Exact: hasher.update(std::string_view("end=file")); break;
        case report::RiffExtent::Kind::Longer: hasher.update(std::string_view("end=before")); break;
        case report::RiffExtent::Kind::Shorter: hasher.update(std::string_view("end=beyond")); break;
    }
    return std::move(hasher).finish();
}

std::optional<std::uint64_t> length_of(int file) {
    // Seeking to the end moves the file offset. All other reads here go by position, so nothing
    // depends on where the offset is left.
    const off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

std::optional<report::Inspection> inspect(int file, std::uint64_t length) {
    // The walker borrows the descriptor with the length already known. A failed walk becomes
    // not_a_reel in read_head.
    auto source = tessal_morphagene::inspect::source::ReaderSource::borrowing(file, length);
    auto inspection = tessal_morphagene::inspect::walk::run(source);
    if (!inspection) return std::nullopt;
    return std::move(*inspection);
}

// Whether the audio decoder takes the file as a render shows it to it: within
// its RIFF form, judged by the decoder's own reading of the headers (the
// coding, widths, rate, channels, block align and byte rate of the format
// chunk, and the chunks around it).
bool decoder_takes(int file, std::uint64_t length, const report::RiffHeader& riff) {
    namespace inspection = tessal_media::inspection;
    // Bytes past the declared RIFF end are hidden from the decoder. A refusal is recorded in the
    // facts and does not stop the read.
    return inspection::read_properties(file, std::min(length, riff.declared_end), inspection::default_budget)
        .has_value();
}

EndCue end_cue_of(report::MarkerConvention convention) {
    switch (convention) {
        case report::MarkerConvention::FromZeroWithEnd: return EndCue::FromZeroWithEnd;
        case report::MarkerConvention::FromOne: return EndCue::FromOne;
        case report::MarkerConvention::Irregular: return EndCue::Irregular;
        case report::MarkerConvention::NoMarkers: return EndCue::NoCuePoints;
    }
    // Reached only for a value outside the enum's named members.
    return EndCue::Irregular;
}

}  // namespace

std::vector<std::string> ReelFacts::names() const {
    std::vector<std::string> out;
    out.reserve(splices.size());
    // An unlabelled splice gives an empty string.
    for (const auto& splice : splices) out.push_back(splice.label.value_or(""));
    return out;
}

std::string_view wire_name(ReelUnreadable reason) {
    switch (reason) {
        case ReelUnreadable::not_a_reel: return "not_a_reel";
        case ReelUnreadable::no_format: return "no_format";
        case ReelUnreadable::no_audio: return "no_audio";
        case ReelUnreadable::audio_cut_short: return "audio_cut_short";
        case ReelUnreadable::markers_incomplete: return "markers_incomplete";
        case ReelUnreadable::io: return "io";
    }
    // Reached only for a value outside the enum's named members.
    return "io";
}

std::variant<bool, ReelUnreadable> starts_with_cue(int file, std::uint64_t audio_offset, std::uint64_t audio_bytes) {
    // Fewer than 12 bytes cannot hold an id, a size and a point count.
    if (audio_bytes < 12) return false;
    std::uint8_t head[12];
    if (read_exact(file, audio_offset, head, sizeof head) != ReadEnd::Full) return ReelUnreadable::audio_cut_short;
    if (!(head[0] == 'c' && head[1] == 'u' && head[2] == 'e' && head[3] == ' ')) return false;
    const std::uint64_t size = u32_le(head + 4);
    const std::uint64_t count = u32_le(head + 8);
    // A cue chunk of n points has a body of 4 + 24n bytes; two points give 52. The whole copy,
    // header included (60 bytes), must also fit in the audio. The count is at most 32 bits, so 24
    // × count cannot overflow 64 bits.
    return size == 24 * count + 4 && size + 8 <= audio_bytes;
}

namespace {

// What the chunks, the format and the markers of a file tell, and the first
// bytes of its audio: every fact of a reel but its digests.
struct Head {
    report::Inspection inspection;
    ReelFacts facts;  // without its digests and splices
    std::vector<std::optional<std::string>> labels;  // one per splice
    std::vector<std::uint64_t> positions;            // where each splice starts, then the end
};

std::variant<Head, ReelUnreadable> read_head(int file) {
    const auto length = length_of(file);
    // A length that cannot be found is an io failure, reported before any chunk is looked at.
    if (!length) return ReelUnreadable::io;
    auto inspection = inspect(file, *length);
    if (!inspection) return ReelUnreadable::not_a_reel;

    Head head{std::move(*inspection), {}, {}, {}};
    const auto& walked = head.inspection;
    ReelFacts& facts = head.facts;
    // A block align of 0 counts as no format, because every frame count below divides by it.
    if (!walked.fmt || walked.fmt->block_align == 0) return ReelUnreadable::no_format;
    const auto& fmt = *walked.fmt;
    // With no extension the raw tag is used. A standard sub-format gives its code, and any other
    // GUID gives the digest of its text. A file with extensible tag 0xFFFE and a cbSize of 0
    // therefore reads as Tag 0xFFFE.
    if (!fmt.extension) {
        facts.format = format_code::Tag{fmt.format_tag};
    } else if (fmt.extension->subformat_code) {
        facts.format = format_code::Tag{*fmt.extension->subformat_code};
    } else {
        facts.format = format_code::Guid{Sha256::of(fmt.extension->subformat)};
    }
    const auto* tag = std::get_if<format_code::Tag>(&facts.format);
    // Float only when the resolved code is 3; an unknown GUID is never float.
    facts.float_samples = tag != nullptr && tag->code == 3;
    facts.plain_fmt = fmt.size == 16 && !fmt.extension;
    facts.extensible_fmt = fmt.format_tag == extensible_tag;
    facts.sample_rate = fmt.sample_rate;
    facts.channels = fmt.channels;
    facts.bits_per_sample = fmt.bits_per_sample;
    facts.block_align = fmt.block_align;

    // Checked after the format, so a file lacking both reports no_format.
    if (!walked.data) return ReelUnreadable::no_audio;
    facts.decoder_refuses = !decoder_takes(file, *length, walked.riff);
    const auto& data = *walked.data;
    // Whole frames only: 83 bytes at block align 8 give 10.
    facts.frames = data.size / fmt.block_align;
    facts.audio_offset = data.offset + 8;
    const std::uint64_t audio_bytes = facts.frames * fmt.block_align;
    // The declared whole frames must all be present in the file, or the audio counts as cut short.
    if (data.present < audio_bytes) return ReelUnreadable::audio_cut_short;

    if (walked.markers) {
        const auto& markers = *walked.markers;
        if (!markers.complete) return ReelUnreadable::markers_incomplete;
        // Markers measured against a different frame count do not belong to this audio.
        if (markers.frames != facts.frames) return ReelUnreadable::not_a_reel;
        facts.boundaries = markers.boundaries;
        for (const auto& splice : markers.splices) {
            // A label index past the label list gives an unlabelled splice, so there is still one
            // entry per splice.
            if (splice.label && *splice.label < walked.labels.size())
                head.labels.emplace_back(walked.labels[*splice.label].text);
            else
                head.labels.emplace_back(std::nullopt);
        }
        facts.end_cue = end_cue_of(markers.convention);
    } else {
        // A cue chunk that gave no markers (it could not be read).
        for (const auto& chunk : walked.chunks)
            if (is(chunk.id, "cue ")) return ReelUnreadable::markers_incomplete;
        facts.end_cue = EndCue::NoCuePoints;
    }
    // Positions exist only when there is at least one frame. 4800 frames with boundaries 1000 and
    // 2500 give {0, 1000, 2500, 4800}, which is three regions.
    if (data.size >= fmt.block_align) {
        head.positions.reserve(facts.boundaries.size() + 2);
        head.positions.push_back(0);
        head.positions.insert(head.positions.end(), facts.boundaries.begin(), facts.boundaries.end());
        head.positions.push_back(facts.frames);
    }

    const auto& riff = walked.riff;
    // The file runs past the RIFF end, and an id among the trailing chunks is a cue chunk.
    if (riff.extent.kind == report::RiffExtent::Kind::Longer && riff.trailing)
        for (const auto& id : riff.trailing->ids)
            facts.cue_after_riff_end = facts.cue_after_riff_end || is(id, "cue ");
    facts.riff_past_file_end = riff.extent.kind == report::RiffExtent::Kind::Shorter;
    for (const auto& chunk : walked.chunks)
        if (!is(chunk.id, "LIST")) facts.chunk_ids.push_back(chunk.id.bytes);
    facts.has_labels = !walked.labels.empty();
    facts.has_fact = walked.fact.has_value();
    return head;
}

}  // namespace

std::variant<ReelFacts, ReelUnreadable> read_reel_until(int file, const Until& until) {
    auto read = read_head(file);
    // A failure in the head is returned before any audio byte is read.
    if (auto* reason = std::get_if<ReelUnreadable>(&read)) return *reason;
    auto& head = std::get<Head>(read);
    ReelFacts& facts = head.facts;

    auto hashed = hash_splices(file, facts.audio_offset, facts.block_align, head.positions, until);
    if (auto* reason = std::get_if<ReelUnreadable>(&hashed)) return *reason;
    auto& splices = std::get<Splices>(hashed);
    facts.audio_sha256 = splices.whole;
    // Region k pairs with label k when there is one, and spans positions k to k+1.
    for (std::size_t k = 0; k < splices.regions.size(); ++k)
        facts.splices.push_back(SpliceFacts{k < head.labels.size() ? head.labels[k] : std::nullopt,
                                            head.positions[k], head.positions[k + 1], splices.regions[k]});

    // Only whole-frame bytes are examined, matching what audible_in passes.
    auto cue = starts_with_cue(file, facts.audio_offset, facts.frames * facts.block_align);
    if (auto* reason = std::get_if<ReelUnreadable>(&cue)) return *reason;
    facts.audio_starts_with_cue = std::get<bool>(cue);

    // The layout comes last, so a stop can land in it only after every audio read.
    auto layout = layout_of(file, head.inspection, until);
    if (auto* reason = std::get_if<ReelUnreadable>(&layout)) return *reason;
    facts.layout_sha256 = std::get<Sha256>(layout);
    return std::move(facts);
}

std::optional<Audible> audible_in(int file) {
    auto read = read_head(file);
    auto* head = std::get_if<Head>(&read);
    if (head == nullptr) return std::nullopt;
    // Uses the same byte count as read_reel_until, so both judge the same opening bytes.
    auto cue = starts_with_cue(file, head->facts.audio_offset, head->facts.frames * head->facts.block_align);
    // A failed read of the opening bytes also gives none.
    if (std::holds_alternative<ReelUnreadable>(cue)) return std::nullopt;
    head->facts.audio_starts_with_cue = std::get<bool>(cue);
    return audible(head->facts);
}

std::variant<ReelFacts, ReelUnreadable> read_reel(int file) {
    // A stop predicate that never fires, made once and shared across calls.
    static const Until never = [] { return false; };
    return read_reel_until(file, never);
}

std::optional<Sha256> region_payload(int file, const ReelFacts& facts, std::uint64_t start, std::uint64_t end) {
    // Needs a non-empty range within the known frames: (10, 10) and (10, 4801) give none for 4800
    // frames.
    if (!(start < end && end <= facts.frames)) return std::nullopt;
    const auto length = length_of(file);
    if (!length) return std::nullopt;
    // Walks the file again to find the data offset. The block align comes from the facts.
    auto inspection = inspect(file, *length);
    if (!inspection || !inspection->data) return std::nullopt;
    static const Until never = [] { return false; };
    // Two positions give exactly one region.
    auto hashed = hash_splices(file, inspection->data->offset + 8, facts.block_align, {start, end}, never);
    auto* splices = std::get_if<Splices>(&hashed);
    if (splices == nullptr || splices->regions.size() != 1) return std::nullopt;
    return splices->regions.front();
}

bool module_format(const ReelFacts& facts) {
    // A float tag from the extensible form still fails this check, because of the raw-tag flag.
    return facts.sample_rate == 48'000 && facts.channels == 2 && facts.bits_per_sample == 32 && facts.float_samples &&
           !facts.extensible_fmt;
}

std::optional<Damage> damage_of(const ReelFacts& facts) {
    if (!module_format(facts)) return std::nullopt;
    // Exactly fmt then data. LIST is already absent from chunk_ids, so a LIST chunk alongside
    // still matches.
    const bool bare_chunks = facts.chunk_ids.size() == 2 && facts.chunk_ids[0] == ChunkId{'f', 'm', 't', ' '} &&
                             facts.chunk_ids[1] == ChunkId{'d', 'a', 't', 'a'};
    // No frames, a plain 16-byte fmt chunk, and a RIFF size reaching past the end of the file.
    if (facts.frames == 0 && facts.plain_fmt && facts.riff_past_file_end && bare_chunks) return Damage::BareHeader;
    if (facts.frames > 0 && facts.audio_starts_with_cue) return Damage::CueInAudio;
    return std::nullopt;
}

std::optional<Audible> audible(const ReelFacts& facts) {
    // A cue copy over the audio silences only files in the module's format; elsewhere the same
    // bytes count as sound.
    if (facts.frames == 0 || (module_format(facts) && facts.audio_starts_with_cue)) return std::nullopt;
    return Audible{facts.sample_rate, facts.channels, facts.frames, facts.decoder_refuses};
}

}  // namespace tessal_store::returns::reel
