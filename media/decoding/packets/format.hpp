#pragma once
// The packet layer under the stream decoder: a probe that picks a format
// reader for the synthetic stream, the reader's audio track and packets, and
// a codec decoder for those packets. PCM and the FLAC packet splitting for
// wide streams are our own; FLAC of up to 24 bits goes through libFLAC.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "media/decoding/packets/buffered_stream.hpp"

namespace tessal_media::decoding::wide_flac {
struct ParsedFrame;
}

namespace tessal_media::decoding::packets {

enum class Codec { Pcm, Flac };

enum class LayoutKind { Mask, Count, Ambisonic, Custom, Other };

struct ChannelLayout {
    LayoutKind kind = LayoutKind::Other;
    std::uint32_t value = 0;  // the mask, the count, the order or the list length

    unsigned channel_count() const;
};

struct TrackParameters {
    std::uint32_t track = 0;
    bool audio = true;
    Codec codec = Codec::Pcm;
    std::optional<std::uint32_t> sample_rate;
    ChannelLayout layout;
    std::optional<std::uint32_t> max_frames_per_packet;
    std::vector<std::uint8_t> extra_data;  // FLAC: the STREAMINFO body
    std::uint32_t time_base_numerator = 1;
    std::uint32_t time_base_denominator = 1;
};

struct Packet {
    std::uint32_t track = 0;
    std::int64_t timestamp = 0;  // in frames
    std::uint64_t frames = 0;
    std::uint64_t byte_length = 0;
    std::vector<std::uint8_t> bytes;  // empty where the reader decodes as it splits
    // Wide FLAC: the frame as the splitter read it from `bytes`.
    std::shared_ptr<const wide_flac::ParsedFrame> frame;
};

struct DecodedBuffer {
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    std::vector<double> interleaved;  // full scale ±1.0
};

// Truncated: the stream ends inside a packet.
enum class LibraryError { Io, Format, Decode, Seek, Unsupported, Truncated };

struct SeekedTo {
    std::uint64_t requested = 0;
    std::uint64_t restart = 0;  // timestamp of the packet where decoding restarts
};

enum class Verdict { Good, Bad, None };

class FormatReader {
public:
    virtual ~FormatReader() = default;
    virtual std::optional<TrackParameters> default_track() const = 0;
    // nullopt: the end of the stream.
    virtual std::expected<std::optional<Packet>, LibraryError> next_packet() = 0;
    virtual std::expected<SeekedTo, LibraryError> seek(std::uint32_t track, std::uint64_t timestamp) = 0;
};

class CodecDecoder {
public:
    virtual ~CodecDecoder() = default;
    virtual std::expected<DecodedBuffer, LibraryError> decode(const Packet& packet) = 0;
    virtual void reset() = 0;
    // The checksum verdict at the end of a stream read from its start.
    virtual Verdict finish() = 0;
};

// Chooses the reader by the stream's first bytes (WAVE, AIFF, FLAC).
std::expected<std::unique_ptr<FormatReader>, LibraryError> probe(std::unique_ptr<BufferedStream> stream);

// A decoder for the reader's track; `verify` turns checksum verification on.
std::expected<std::unique_ptr<CodecDecoder>, LibraryError> make_decoder(FormatReader& reader,
                                                                        const TrackParameters& track,
                                                                        bool verify);

}  // namespace tessal_media::decoding::packets
