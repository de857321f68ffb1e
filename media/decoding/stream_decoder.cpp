/*
 * Decodes one audio file through a packet-reading library into blocks of at most block_frames
 * interleaved samples, checking the file's identity before and after each step. open_file_observed
 * inspects the properties, scans the audio region, builds an AudioSource for the reader and
 * matches the track against the inspected properties. next_block asks fill for packets, which
 * take_packet validates and decodes into State::buffer; blocks are then sliced from buffer at
 * cursor. seek repositions the reader and lets take_packet drop frames before the target, and the
 * public next_block and seek poison State after the first failure.
 */
#include "media/decoding/stream_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "media/decoding/packets/format.hpp"
#include "media/decoding/source.hpp"
#include "media/decoding/wide_flac.hpp"
#include "media/inspection.hpp"
#include "media/region/scan.hpp"

namespace tessal_media::decoding {

namespace {

using inspection::ContainerKind;
using inspection::InspectionError;

// Per-packet caps on bytes and frames; a packet or decoded result above them is refused as Limit
// or Malformed.
constexpr std::uint64_t max_packet_bytes = 16'777'216;
constexpr std::uint64_t max_packet_frames = 65'535;

DecodeError from_inspection(InspectionError e) {
    switch (e) {
    case InspectionError::Unsupported: return DecodeError::Unsupported;
    case InspectionError::Malformed: return DecodeError::Malformed;
    case InspectionError::Truncated: return DecodeError::Truncated;
    case InspectionError::Limit: return DecodeError::Limit;
    case InspectionError::Unreadable: return DecodeError::Unreadable;
    }
    return DecodeError::Unreadable;
}

// Integer WAVE samples with fewer valid bits than their container must keep
// the bits below the valid ones at zero.
bool padding_bits_clear(const std::vector<std::uint8_t>& bytes, unsigned container_bits,
                        unsigned valid_bits) {
    // Samples are read little-endian, width bytes each; mask covers the padding bits, e.g. 32-bit
    // containers with 24 valid bits give mask 0xFF, so each sample's low byte must be zero. A
    // length that is not a whole number of samples fails, and an empty packet passes.
    const unsigned width = container_bits / 8;
    if (width == 0 || bytes.size() % width != 0) return false;
    const std::uint64_t mask = (std::uint64_t{1} << (container_bits - valid_bits)) - 1;
    for (std::size_t i = 0; i < bytes.size(); i += width) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k) v |= std::uint64_t{bytes[i + k]} << (8 * k);
        if (v & mask) return false;
    }
    return true;
}

}  // namespace

// cursor indexes buffer, the current packet's decoded samples; position is the next frame to hand
// out; expected_timestamp is the frame at which the next packet must start, so packets must follow
// one another with no gap or overlap.
struct StreamDecoder::State {
    std::optional<std::uint64_t> bound;
    inspection::AudioProperties properties;
    std::vector<double> buffer;
    std::size_t cursor = 0;
    std::optional<std::string> path;
    std::optional<wide_flac::WideFlac> wide;
    FileIdentity identity;
    std::unique_ptr<packets::FormatReader> reader;
    std::unique_ptr<packets::CodecDecoder> codec;
    std::uint64_t expected_timestamp = 0;
    std::uint64_t position = 0;
    OwnedFd file;
    std::uint32_t track = 0;
    bool poisoned = false;
    bool finished = false;
    bool verify_at_end = true;

    std::expected<void, DecodeError> check() const { return check_identity(file.get(), path, identity); }
    std::expected<bool, DecodeError> fill();  // false: the end of the stream
    std::expected<void, DecodeError> take_packet(packets::Packet packet);
    std::expected<std::optional<DecodedBlock>, DecodeError> next_block();
    std::expected<void, DecodeError> seek(std::uint64_t frame);
};

StreamDecoder::StreamDecoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;
StreamDecoder::~StreamDecoder() = default;

namespace {

// Opens a path read-only for decoding. Non-blocking at first, so that a FIFO
// or a device cannot hold the opening; only a regular file is taken, and it
// is then read with ordinary blocking reads.
std::expected<OwnedFd, DecodeError> open_regular_file(const std::string& path) {
    // An embedded NUL would cut the path short at c_str, so such a path is refused before open.
    if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(DecodeError::Unreadable);
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(DecodeError::Unreadable);
    struct stat st {};
    // Directories, FIFOs and devices are refused here, after the non-blocking open has returned
    // without waiting.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(DecodeError::Unreadable);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(DecodeError::Unreadable);
    return fd;
}

}  // namespace

std::expected<StreamDecoder, DecodeError> StreamDecoder::open(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    return open_file_observed(std::move(*fd), path, std::nullopt);
}

std::expected<StreamDecoder, DecodeError> StreamDecoder::open_within(const std::string& path,
                                                                     std::uint64_t bound) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    return open_file_observed(std::move(*fd), path, bound);
}

std::expected<StreamDecoder, DecodeError> StreamDecoder::open_file_observed(
    OwnedFd file, std::optional<std::string> path, std::optional<std::uint64_t> bound) {
    auto identity = identity_of(file.get());
    if (!identity) return std::unexpected(identity.error());
    // The bound can only shorten the file: bound 1000 on an 800-byte file still works on 800
    // bytes.
    const std::uint64_t working = bound ? std::min(*bound, identity->size) : identity->size;

    auto properties = inspection::read_properties(file.get(), working, inspection::default_budget);
    if (!properties) return std::unexpected(from_inspection(properties.error()));

    // The AudioSource takes a second descriptor, while State::file keeps the original for identity
    // checks.
    auto dup = duplicate(file.get());
    if (!dup) return std::unexpected(dup.error());
    auto region = region::scan(dup->get(), working, properties->container);
    if (!region) return std::unexpected(region.error());

    AudioSource source(std::move(region->header), region->start, region->length, region->trailing_zeros,
                       std::move(*dup));
    auto reader = packets::probe(std::make_unique<packets::BufferedStream>(std::move(source)));
    if (!reader) return std::unexpected(DecodeError::Corrupt);

    auto track = (*reader)->default_track();
    if (!track || !track->audio) return std::unexpected(DecodeError::Unsupported);

    const bool flac = properties->container == ContainerKind::Flac;
    if (flac) {
        // FLAC's STREAMINFO block is 34 bytes; bytes 2 and 3 hold its maximum block size
        // big-endian, e.g. 0x04, 0x00 gives 1024 frames per packet.
        if (track->extra_data.size() != 34) return std::unexpected(DecodeError::Malformed);
        track->max_frames_per_packet = (std::uint32_t{track->extra_data[2]} << 8) | track->extra_data[3];
    }
    // A time base of 1/sample_rate makes packet timestamps frame indices, which take_packet and
    // seek rely on.
    if (track->time_base_numerator != 1 || track->time_base_denominator != properties->sample_rate ||
        track->sample_rate != properties->sample_rate ||
        track->layout.channel_count() != properties->channels)
        return std::unexpected(DecodeError::Unsupported);
    if (!track->max_frames_per_packet || *track->max_frames_per_packet < 1 ||
        *track->max_frames_per_packet > max_packet_frames)
        return std::unexpected(DecodeError::Limit);

    auto state = std::make_unique<State>();
    // FLAC above 24 bits per sample is decoded by WideFlac instead of the codec, though the codec
    // is still created and reset on seeks.
    if (flac && properties->bits_per_sample > 24) {
        auto wide = wide_flac::WideFlac::create(track->extra_data);
        if (!wide) return std::unexpected(wide.error());
        state->wide.emplace(std::move(*wide));
    }
    auto codec = packets::make_decoder(**reader, *track, true);
    if (!codec) return std::unexpected(DecodeError::Unsupported);

    state->bound = bound;
    state->properties = *properties;
    state->path = std::move(path);
    state->identity = *identity;
    state->reader = std::move(*reader);
    state->codec = std::move(*codec);
    state->file = std::move(file);
    state->track = track->track;
    // One identity check after all reads, so a file changed during opening is refused here.
    if (auto ok = state->check(); !ok) return std::unexpected(ok.error());
    return StreamDecoder(std::move(state));
}

std::expected<void, DecodeError> StreamDecoder::State::take_packet(packets::Packet packet) {
    if (packet.track != track || packet.byte_length > max_packet_bytes ||
        packet.bytes.size() > max_packet_bytes || packet.frames > max_packet_frames)
        return std::unexpected(DecodeError::Limit);
    if (packet.timestamp < 0) return std::unexpected(DecodeError::Malformed);
    const auto timestamp = static_cast<std::uint64_t>(packet.timestamp);
    // A timestamp other than the previous packet's end means a gap or overlap, refused as Corrupt.
    if (timestamp != expected_timestamp) return std::unexpected(DecodeError::Corrupt);

    const auto& p = properties;
    if ((p.container == ContainerKind::Wave || p.container == ContainerKind::BroadcastWave) &&
        p.sample_format == inspection::SampleFormat::Integer && p.valid_bits < p.bits_per_sample &&
        !padding_bits_clear(packet.bytes, p.bits_per_sample, p.valid_bits))
        return std::unexpected(DecodeError::Malformed);

    std::uint64_t frames = packet.frames;
    if (wide) {
        auto samples =
            packet.frame ? wide->decode(packet.bytes, *packet.frame, packet.frames, p.sample_rate, p.channels,
                                        p.bits_per_sample)
                         : wide->decode(packet.bytes, packet.frames, p.sample_rate, p.channels, p.bits_per_sample);
        if (!samples) return std::unexpected(samples.error());
        // Both paths move expected_timestamp by the packet's frame count and refuse a packet that
        // would run past the stream's declared frame total.
        expected_timestamp = timestamp + frames;
        if (p.frames && expected_timestamp > *p.frames) return std::unexpected(DecodeError::Malformed);
        buffer = std::move(*samples);
    } else {
        auto decoded = codec->decode(packet);
        if (!decoded) return std::unexpected(DecodeError::Corrupt);
        if (decoded->frames < 1 || decoded->frames > max_packet_frames ||
            decoded->sample_rate != p.sample_rate || decoded->channels != p.channels ||
            decoded->frames != packet.frames ||
            decoded->interleaved.size() != decoded->frames * decoded->channels)
            return std::unexpected(DecodeError::Malformed);
        expected_timestamp = timestamp + frames;
        if (p.frames && expected_timestamp > *p.frames) return std::unexpected(DecodeError::Malformed);
        // Only float samples can be infinite or not a number.
        if (p.sample_format == inspection::SampleFormat::Float)
            for (double v : decoded->interleaved)
                if (!std::isfinite(v)) return std::unexpected(DecodeError::NonFinite);
        buffer = std::move(decoded->interleaved);
    }
    // After a seek, position can lie inside the packet: seeking to 1500 when the packet starts at
    // 1024 with 1024 frames skips 476 frames, so stereo starts at cursor 952.
    const std::uint64_t skip = position > timestamp ? std::min(frames, position - timestamp) : 0;
    cursor = static_cast<std::size_t>(skip * p.channels);
    return {};
}

std::expected<bool, DecodeError> StreamDecoder::State::fill() {
    // Loops because a packet may leave nothing to hand out, e.g. one wholly before the seek
    // target.
    while (cursor >= buffer.size()) {
        auto packet = reader->next_packet();
        // The end of the file inside a frame is a cut copy, not a damaged one.
        if (!packet && packet.error() == packets::LibraryError::Truncated)
            return std::unexpected(DecodeError::Truncated);
        if (!packet) return std::unexpected(DecodeError::Corrupt);
        if (!*packet) return false;
        if (auto ok = take_packet(std::move(**packet)); !ok) return std::unexpected(ok.error());
    }
    return true;
}

std::expected<std::optional<DecodedBlock>, DecodeError> StreamDecoder::State::next_block() {
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
    if (finished) return std::nullopt;

    auto more = fill();
    if (!more) return std::unexpected(more.error());
    // At the end the frames handed out must equal the declared total, and the stream's final
    // verification runs unless a seek happened.
    if (!*more) {
        if (properties.frames && position != *properties.frames) return std::unexpected(DecodeError::Truncated);
        if (verify_at_end) {
            const bool good = wide ? wide->verified() : codec->finish() != packets::Verdict::Bad;
            if (!good) return std::unexpected(DecodeError::Corrupt);
        }
        if (auto ok = check(); !ok) return std::unexpected(ok.error());
        finished = true;
        return std::nullopt;
    }

    const std::size_t channels = properties.channels;
    // Takes up to 1024 frames of what remains; a stereo packet of 4096 frames gives four full
    // blocks.
    const std::size_t take = std::min<std::size_t>(block_frames * channels, buffer.size() - cursor);
    DecodedBlock block;
    block.samples.assign(buffer.begin() + static_cast<std::ptrdiff_t>(cursor),
                         buffer.begin() + static_cast<std::ptrdiff_t>(cursor + take));
    block.first_frame = position;
    block.frames = take / channels;
    position += block.frames;
    cursor += take;
    // Checked again after reading, so a block read from a changed file is never returned.
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
    return block;
}

std::expected<void, DecodeError> StreamDecoder::State::seek(std::uint64_t frame) {
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
    // A seek to exactly the last frame needs no reader seek: the decoder is simply marked finished
    // and the next block is nullopt.
    if (properties.frames && frame == *properties.frames) {
        position = frame;
        buffer.clear();
        cursor = 0;
        finished = true;
        verify_at_end = false;
        return {};
    }
    auto seeked = reader->seek(track, frame);
    if (!seeked && seeked.error() == packets::LibraryError::Truncated)
        return std::unexpected(DecodeError::Truncated);
    if (!seeked) return std::unexpected(DecodeError::Corrupt);
    // The reader may restart before the target but not after it; take_packet then skips the frames
    // in between.
    if (seeked->restart > frame || seeked->requested != frame) return std::unexpected(DecodeError::Malformed);
    codec->reset();
    if (wide) wide->restart_checksum();
    position = frame;
    // The next packet must start at the restart frame, not at the requested one.
    expected_timestamp = seeked->restart;
    buffer.clear();
    cursor = 0;
    finished = false;
    verify_at_end = false;
    return {};
}

std::expected<std::optional<DecodedBlock>, DecodeError> StreamDecoder::next_block() {
    // Once poisoned, every call answers Failed without touching the file.
    if (s_->poisoned) return std::unexpected(DecodeError::Failed);
    auto block = s_->next_block();
    if (!block) s_->poisoned = true;
    return block;
}

std::expected<void, DecodeError> StreamDecoder::seek(std::uint64_t frame) {
    if (s_->poisoned) return std::unexpected(DecodeError::Failed);
    // Frames from 2^63 up, or beyond the declared total, are refused before State::seek and do not
    // poison: with 10,000 frames, 10,000 is allowed and 10,001 is not.
    if (frame >= (std::uint64_t{1} << 63) || (s_->properties.frames && frame > *s_->properties.frames))
        return std::unexpected(DecodeError::InvalidFrame);
    auto done = s_->seek(frame);
    if (!done) s_->poisoned = true;
    return done;
}

std::expected<SourceDigest, DecodeError> StreamDecoder::source_digest() {
    if (auto ok = s_->check(); !ok) return std::unexpected(ok.error());
    // The identity is checked before the digest is built, so it is taken only of the file that was
    // opened.
    return SourceDigest::create(s_->file.get(), s_->path, s_->identity);
}

std::expected<void, DecodeError> StreamDecoder::check_source() const { return s_->check(); }
const inspection::AudioProperties& StreamDecoder::properties() const { return s_->properties; }
const FileIdentity& StreamDecoder::identity() const { return s_->identity; }
std::uint64_t StreamDecoder::position() const { return s_->position; }
bool StreamDecoder::finished() const { return s_->finished; }

}  // namespace tessal_media::decoding
