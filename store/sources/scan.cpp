/*
 * Assesses one audio file end to end. assess_open opens the file, refuses first bytes that
 * classify does not recognise, reads the audio properties through header_of and hashes every byte.
 * It then either decodes the whole file or reads a WAV data chunk directly into a Measure, and
 * turns the totals into SourceFacts. Property reads, the RIFF chunk walk and the decode each use
 * their own io::duplicate of the descriptor; the original descriptor serves the hash and the
 * unchanged checks and is returned open in Assessed. The stage hook runs after hashing and after
 * decoding, each time just before io::still_unchanged compares the file with the status taken at
 * open.
 */
#include "store/sources/scan.hpp"

#include <unistd.h>

#include <cstring>
#include <limits>
#include <optional>

#include "media/inspection.hpp"
#include "media/region/encoding.hpp"
#include "morphagene/inspect/source.hpp"
#include "morphagene/inspect/walk.hpp"
#include "store/sources/classify.hpp"
#include "store/sources/measure.hpp"

namespace tessal_store::sources::scan {

namespace {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;
using tessal_media::inspection::AudioProperties;
using tessal_media::inspection::InspectionError;
using tessal_media::region::encoding::WavEncoding;
namespace inspect = tessal_morphagene::inspect;

// Byte limit handed to every read_properties call here, the same for the whole-file read and for
// the read cut at the RIFF end.
constexpr std::uint64_t header_budget = 65'536;

// Returns std::unexpected<FileVerdict> rather than a full expected, so this one helper converts
// into the different success types of properties_of, header_of and assess_open.
std::unexpected<FileVerdict> refuse(Kind kind, std::optional<Recognition> recognition, Reason reason) {
    return std::unexpected(FileVerdict{kind, recognition, reason});
}

// Every mapped verdict keeps Recognition::Recognized, since properties are only read after the
// first bytes were recognised; kind and reason follow the error, e.g. Truncated gives Damaged with
// Reason::Truncated.
FileVerdict verdict_of(InspectionError error) {
    switch (error) {
    case InspectionError::Unsupported: return {Kind::Unsupported, Recognition::Recognized, Reason::UnsupportedEncoding};
    case InspectionError::Limit: return {Kind::Unsupported, Recognition::Recognized, Reason::Limit};
    case InspectionError::Unreadable: return {Kind::Unreadable, Recognition::Recognized, Reason::ReadFailed};
    case InspectionError::Malformed: return {Kind::Damaged, Recognition::Recognized, Reason::Malformed};
    case InspectionError::Truncated: return {Kind::Damaged, Recognition::Recognized, Reason::Truncated};
    }
    // Reached only by an enum value outside the listed enumerators, which is treated like a failed
    // read.
    return {Kind::Unreadable, Recognition::Recognized, Reason::ReadFailed};
}

// The audio properties of a duplicate of the file, read as if it were
// `length` bytes long.
std::expected<AudioProperties, FileVerdict> properties_of(int fd, std::uint64_t length) {
    auto copy = io::duplicate(fd);
    // A duplicate that cannot be made counts as a read failure, not as an inspection error.
    if (!copy) return refuse(Kind::Unreadable, Recognition::Recognized, Reason::ReadFailed);
    // Passing `length` rather than the real size lets header_of read the file as if it ended at
    // its RIFF declared end.
    auto properties = tessal_media::inspection::read_properties(copy.get(), length, header_budget);
    if (!properties) return std::unexpected(verdict_of(properties.error()));
    return *properties;
}

// What the second pass reads: the decoder over the whole file, or the data
// chunk of a WAV file directly, up to its RIFF header's declared end.
struct Header {
    AudioProperties properties;
    struct Direct {
        // Offset of the first sample byte: the data chunk's offset plus its eight-byte id and size
        // header.
        std::uint64_t data_start = 0;
        // Where the RIFF header says the file ends; notes_of reports it against the real length.
        std::uint64_t declared_end = 0;
        WavEncoding encoding;
    };
    // Empty when the whole file is left to the decoder.
    std::optional<Direct> direct;
};

struct RiffEnd {
    std::uint64_t declared_end = 0;
    // Offset of the data chunk's own header, not of its samples.
    std::uint64_t data_offset = 0;
};

// The RIFF chunk walk over a duplicate of the file: whether the file holds
// bytes after its RIFF end and a data chunk inside it.
std::optional<RiffEnd> riff_end_of(int fd) {
    auto copy = io::duplicate(fd);
    if (!copy) return std::nullopt;
    // The walk's source length is the duplicate's size, found by seeking to its end; a failed seek
    // gives no result.
    const off_t end = ::lseek(copy.get(), 0, SEEK_END);
    if (end < 0) return std::nullopt;
    // The duplicate is released into an owning source, which holds it from here on.
    auto source = inspect::source::ReaderSource::owning(copy.release(), static_cast<std::uint64_t>(end));
    auto report = inspect::walk::run(source);
    // Only a walk that succeeded, found the file longer than its RIFF header declares and found a
    // data chunk gives a result. The offset must be at most max minus 8, so data_offset + 8 in
    // header_of cannot overflow.
    if (!report || report->riff.extent.kind != inspect::report::RiffExtent::Kind::Longer || !report->data ||
        report->data->offset >= std::numeric_limits<std::uint64_t>::max() - 7)
        return std::nullopt;
    return RiffEnd{report->riff.declared_end, report->data->offset};
}

bool riff_wave(const io::Head& head) {
    // Needs 12 bytes, with RIFF at offset 0 and WAVE at offset 8; the size field between them is
    // not checked.
    return head.size >= 12 && std::memcmp(head.bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.bytes.data() + 8, "WAVE", 4) == 0;
}

// A WAV file with bytes after its RIFF end, which the properties reader
// refuses, is read up to that end when the chunk walk finds its data there.
std::expected<Header, FileVerdict> header_of(int fd, std::uint64_t length, const io::Head& head) {
    auto properties = properties_of(fd, length);
    // A file the reader accepts whole is decoded whole, with no direct read.
    if (properties) return Header{*properties, std::nullopt};
    const auto reason = properties.error().reason;
    // Only Malformed or Truncated refusals of a RIFF/WAVE file try the fallback; any other error,
    // or any other container, is returned as it came.
    if ((reason != Reason::Malformed && reason != Reason::Truncated) || !riff_wave(head))
        return std::unexpected(properties.error());

    auto riff = riff_end_of(fd);
    // With no trailing bytes or no data chunk, the whole file is read again, and a refusal from
    // that read is the verdict. A cut-short WAV ends here, because it is shorter than declared,
    // not longer.
    if (!riff) {
        auto again = properties_of(fd, length);
        if (!again) return std::unexpected(again.error());
        return refuse(Kind::Damaged, Recognition::Recognized, Reason::Malformed);
    }
    // Re-read as if the file ended at the declared end; a file still refused there keeps that
    // refusal, as a bad block align with bytes appended does.
    auto within = properties_of(fd, riff->declared_end);
    if (!within) return std::unexpected(within.error());
    // The direct read needs the header's frame count, which assess_open dereferences, so a missing
    // count is refused.
    if (!within->frames) return refuse(Kind::Damaged, Recognition::HeaderRead, Reason::Malformed);
    auto encoding = WavEncoding::from_source(*within);
    if (!encoding) return refuse(Kind::Unsupported, Recognition::HeaderRead, Reason::UnsupportedEncoding);
    // E.g. a data chunk at offset 36 gives samples from byte 44.
    return Header{*within, Header::Direct{riff->data_offset + 8, riff->declared_end, *encoding}};
}

void call(const StageHook& hook, Stage stage) {
    // An empty std::function is skipped, since calling it would throw std::bad_function_call.
    if (hook) hook(stage);
}

}  // namespace

std::vector<Note> notes_of(bool fallback, std::uint64_t declared_end, std::uint64_t file_length) {
    // notes_of(true, 10, 20) gives one note {10, 20}; with fallback false there is none, whatever
    // the numbers.
    if (!fallback) return {};
    return {Note{declared_end, file_length}};
}

std::expected<Assessed, FileVerdict> assess_open(const std::filesystem::path& path, ModuleFormat module,
                                                 const StageHook& hook) {
    auto file = io::open(path);
    if (!file) return std::unexpected(file.error());
    const int fd = file->fd.get();
    const std::uint64_t length = file->status.length;
    auto head = io::head_at(fd, length, 0);
    if (!head) return std::unexpected(head.error());
    // Unrecognised first bytes get classify::sniff's verdict; the tests expect NotAudio with no
    // recognition for empty or random bytes.
    if (!classify::recognized(head->view())) return std::unexpected(classify::sniff(fd, length, *head));

    auto header = header_of(fd, length, *head);
    if (!header) return std::unexpected(header.error());
    const AudioProperties& properties = header->properties;

    auto file_sha256 = io::sha256(fd, length);
    // From here on a refusal carries Recognition::HeaderRead, since the properties have been read.
    if (!file_sha256) return std::unexpected(file_sha256.error().with(Recognition::HeaderRead));
    // The hook runs before the check, so a change made inside it is caught.
    call(hook, Stage::Hashed);
    if (auto same = io::still_unchanged(fd, path, file->status); !same)
        return std::unexpected(same.error().with(Recognition::HeaderRead));

    measure::Measure measure(properties.sample_rate, properties.channels);
    std::uint64_t expected_frames = 0;
    // A header stating zero frames skips the read entirely; a header with no count at all still
    // goes to the decoder.
    if (properties.frames && *properties.frames == 0) {
        // Nothing to decode.
    } else if (header->direct) {
        // The direct read expects exactly the header's frame count.
        expected_frames = *properties.frames;
        auto read = measure::read_direct(fd, header->direct->data_start, expected_frames, header->direct->encoding,
                                         measure);
        if (!read) return std::unexpected(read.error());
    } else {
        auto copy = io::duplicate(fd);
        if (!copy) return refuse(Kind::Unreadable, Recognition::HeaderRead, Reason::ReadFailed);
        auto decoded = measure::decode_stream(std::move(copy), measure);
        if (!decoded) return std::unexpected(decoded.error());
        // The decoder's own count becomes the expectation, checked below against the frames
        // Measure saw.
        expected_frames = *decoded;
    }
    // The digest is finished before the frame check, so it is computed even for a file then
    // refused as Corrupt.
    const DecodedAudioSha256 decoded_audio = measure.finish_digest();
    // Any gap between expected and measured frames is Corrupt, e.g. a header promising 3 frames
    // when 2 were read.
    if (measure.frames() != expected_frames) return refuse(Kind::Damaged, Recognition::HeaderRead, Reason::Corrupt);

    call(hook, Stage::Decoded);
    if (auto same = io::still_unchanged(fd, path, file->status); !same)
        return std::unexpected(same.error().with(Recognition::HeaderRead));

    SourceFacts facts;
    facts.frames = measure.frames();
    facts.rate = properties.sample_rate;
    facts.channels = properties.channels;
    facts.shape = ChannelShape::of(properties.channels);
    facts.format = SampleFormat::of(properties);
    // True only when the header gave no frame count and the count came from decoding.
    facts.frames_counted = !properties.frames.has_value();
    facts.file_bytes = length;
    facts.file_sha256 = *file_sha256;
    facts.decoded_audio_sha256 = decoded_audio;
    facts.peak = measure.peak();
    facts.over_count = measure.over_count();
    facts.first_over = measure.first_over();
    facts.dc_offset = measure.dc_offset();
    // The declared end is read only when the direct read was used; otherwise the 0 goes unused
    // because no note is made.
    facts.notes = notes_of(header->direct.has_value(), header->direct ? header->direct->declared_end : 0, length);
    facts.fit = HardwareFit::of(facts.format, facts.rate, facts.channels, facts.frames, module);
    // Zero frames is Empty; otherwise a fit holding mismatches gives Editable, and no fit gives
    // HardwareCompatible.
    facts.recognition = facts.frames == 0 ? Recognition::Empty
                        : facts.fit       ? Recognition::Editable
                                          : Recognition::HardwareCompatible;
    return Assessed{std::move(facts), std::move(*file)};
}

}  // namespace tessal_store::sources::scan
