/*
 * Reads uncompressed audio out of WAVE and AIFF streams and turns it into doubles. open_wave and
 * open_aiff walk the chunk list, fill a PcmShape from the format chunk, and hand the stream, the
 * data offset and the data length to a PcmReader. The PcmReader cuts the samples into packets of
 * whole frames. make_decoder finds that shape again through pcm_shape_of and gives it to a
 * PcmDecoder, which converts each packet by encoding and sample width into interleaved samples at
 * full scale ±1.0.
 */
#include "media/decoding/packets/pcm.hpp"

#include <bit>
#include <cstring>

namespace tessal_media::decoding::packets {

namespace {

// Packet size in frames; default_track also announces it as the track's max_frames_per_packet.
constexpr std::uint64_t frames_per_packet = 4'096;

// These helpers build each value from single bytes, so the result does not depend on the host's
// byte order; the byte shifted by 24 is widened to unsigned first so that its top bit cannot land
// in an int's sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

class PcmReader final : public FormatReader {
public:
    // frame_bytes_ is declared before total_frames_, so it is set before the division that uses
    // it. A partial frame at the end of the data is dropped: 10 bytes of 16-bit stereo give 2
    // frames.
    PcmReader(std::unique_ptr<BufferedStream> stream, PcmShape shape, std::uint64_t data_start,
              std::uint64_t data_length)
        : stream_(std::move(stream)),
          shape_(shape),
          frame_bytes_(shape.bytes_per_sample * shape.channels),
          data_start_(data_start),
          total_frames_(data_length / frame_bytes_) {}

    std::optional<TrackParameters> default_track() const override {
        TrackParameters t;
        t.track = 0;
        t.codec = Codec::Pcm;
        t.sample_rate = shape_.sample_rate;
        t.layout = shape_.mask ? ChannelLayout{LayoutKind::Mask, shape_.mask}
                               : ChannelLayout{LayoutKind::Count, shape_.channels};
        t.max_frames_per_packet = static_cast<std::uint32_t>(frames_per_packet);
        // With a time base of 1/sample_rate, a timestamp in frames is also a time: frame 48,000 at
        // 48 kHz is one second.
        t.time_base_denominator = shape_.sample_rate;
        return t;
    }

    std::expected<std::optional<Packet>, LibraryError> next_packet() override {
        if (next_frame_ >= total_frames_) return std::nullopt;
        // Worked example: 10,000 frames give packets of 4,096, 4,096 and 1,808 frames at
        // timestamps 0, 4,096 and 8,192.
        const std::uint64_t frames = std::min(frames_per_packet, total_frames_ - next_frame_);
        Packet p;
        p.track = 0;
        p.timestamp = static_cast<std::int64_t>(next_frame_);
        p.frames = frames;
        p.byte_length = frames * frame_bytes_;
        p.bytes.resize(static_cast<std::size_t>(p.byte_length));
        // The stream is positioned on every call because seek only moves next_frame_ and never
        // touches the stream.
        if (auto s = stream_->seek(data_start_ + next_frame_ * frame_bytes_); !s)
            return std::unexpected(LibraryError::Io);
        if (auto r = stream_->read_exact(p.bytes); !r) return std::unexpected(LibraryError::Io);
        next_frame_ += frames;
        return p;
    }

    std::expected<SeekedTo, LibraryError> seek(std::uint32_t track, std::uint64_t ts) override {
        // Seeking to total_frames_ is allowed and leaves the reader at its end. Any frame can
        // start a packet, so decoding restarts exactly at the requested frame.
        if (track != 0 || ts > total_frames_) return std::unexpected(LibraryError::Seek);
        next_frame_ = ts;
        return SeekedTo{ts, ts};
    }

    const PcmShape& shape() const { return shape_; }

private:
    std::unique_ptr<BufferedStream> stream_;
    PcmShape shape_;
    std::uint64_t frame_bytes_;
    std::uint64_t data_start_;
    std::uint64_t total_frames_;
    std::uint64_t next_frame_ = 0;
};

class PcmDecoder final : public CodecDecoder {
public:
    explicit PcmDecoder(const PcmShape& shape) : shape_(shape) {}

    std::expected<DecodedBuffer, LibraryError> decode(const Packet& packet) override {
        const unsigned b = shape_.bytes_per_sample;
        // Rejects packets that are not whole samples or whole frames, such as 7 bytes of 16-bit
        // audio or 3 samples of stereo.
        const std::size_t count = packet.bytes.size() / b;
        if (count * b != packet.bytes.size() || count % shape_.channels != 0)
            return std::unexpected(LibraryError::Decode);
        DecodedBuffer out;
        out.frames = count / shape_.channels;
        out.sample_rate = shape_.sample_rate;
        out.channels = shape_.channels;
        out.interleaved.resize(count);
        const std::uint8_t* p = packet.bytes.data();
        double* o = out.interleaved.data();
        switch (shape_.encoding) {
        case PcmEncoding::UnsignedLe:
            // 8-bit WAVE data is unsigned with 128 as silence: 0 gives -1.0 and 255 gives 127/128.
            for (std::size_t i = 0; i < count; ++i) o[i] = (static_cast<int>(p[i]) - 128) / 128.0;
            break;
        case PcmEncoding::SignedLe: convert_signed(p, o, count, false); break;
        case PcmEncoding::SignedBe: convert_signed(p, o, count, true); break;
        case PcmEncoding::FloatLe:
            // open_wave accepts float widths of 32 and 64 bits only, so any width other than 4
            // bytes here is a double. The bits are assembled little-endian and copied into the
            // floating type rather than converted.
            if (b == 4) {
                for (std::size_t i = 0; i < count; ++i) {
                    float f;
                    std::uint32_t u = le32(p + 4 * i);
                    std::memcpy(&f, &u, 4);
                    o[i] = f;
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    std::uint64_t u = le32(p + 8 * i) | (std::uint64_t{le32(p + 8 * i + 4)} << 32);
                    std::memcpy(&o[i], &u, 8);
                }
            }
            break;
        }
        return out;
    }

    // PCM packets carry no state from one to the next and no checksum, so reset has nothing to
    // clear and finish has no verdict.
    void reset() override {}
    Verdict finish() override { return Verdict::None; }

private:
    void convert_signed(const std::uint8_t* p, double* o, std::size_t count, bool big) const {
        const unsigned b = shape_.bytes_per_sample;
        // The scale is one over 2^(bits-1). For 16-bit samples it is 1/32768, so -32768 maps to
        // -1.0 and 32767 to just under 1.0.
        const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (8 * b - 1));
        // One loop per width and byte order, so that each compiles to straight-line code.
        if (!big && b == 2) {
            for (std::size_t i = 0; i < count; ++i)
                o[i] = static_cast<std::int16_t>(p[2 * i] | (p[2 * i + 1] << 8)) * scale;
        } else if (!big && b == 3) {
            for (std::size_t i = 0; i < count; ++i) {
                // Each 24-bit sample is placed in the top three bytes of a 32-bit word and shifted
                // back arithmetically, which copies the sign bit down. Bytes 00 00 80 give
                // 0x80000000, then -8,388,608, then -1.0.
                const std::uint32_t u = (std::uint32_t{p[3 * i]} << 8) | (std::uint32_t{p[3 * i + 1]} << 16) |
                                        (std::uint32_t{p[3 * i + 2]} << 24);
                o[i] = (static_cast<std::int32_t>(u) >> 8) * scale;
            }
        } else if (!big && b == 4) {
            for (std::size_t i = 0; i < count; ++i) o[i] = static_cast<std::int32_t>(le32(p + 4 * i)) * scale;
        } else if (big && b == 2) {
            for (std::size_t i = 0; i < count; ++i)
                o[i] = static_cast<std::int16_t>((p[2 * i] << 8) | p[2 * i + 1]) * scale;
        } else if (big && b == 3) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t u = (std::uint32_t{p[3 * i]} << 24) | (std::uint32_t{p[3 * i + 1]} << 16) |
                                        (std::uint32_t{p[3 * i + 2]} << 8);
                o[i] = (static_cast<std::int32_t>(u) >> 8) * scale;
            }
        } else if (big && b == 4) {
            for (std::size_t i = 0; i < count; ++i) o[i] = static_cast<std::int32_t>(be32(p + 4 * i)) * scale;
        } else {
            // Among the formats opened here, the remaining width is one byte, which AIFF stores
            // signed.
            for (std::size_t i = 0; i < count; ++i) o[i] = static_cast<std::int8_t>(p[i]) * scale;
        }
    }

    PcmShape shape_;
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, LibraryError> open_wave(std::unique_ptr<BufferedStream> s) {
    std::uint8_t head[12];
    // The 12-byte RIFF header is skipped. Chunks follow it, each with an 8-byte id and a
    // little-endian size.
    if (!s->seek(0) || !s->read_exact(head)) return std::unexpected(LibraryError::Format);
    std::optional<PcmShape> shape;
    std::uint64_t at = 12;
    while (true) {
        std::uint8_t chunk[8];
        if (!s->seek(at) || !s->read_exact(chunk)) return std::unexpected(LibraryError::Format);
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The body is read into a zeroed 40-byte buffer, so sizes from 16 to 40 fit and any
            // field past a short body reads as zero.
            if (size < 16 || size > 40) return std::unexpected(LibraryError::Format);
            std::uint8_t fmt[40] = {};
            if (!s->read_exact(std::span(fmt, size))) return std::unexpected(LibraryError::Format);
            std::uint32_t tag = le16(fmt);
            PcmShape sh;
            sh.channels = le16(fmt + 2);
            sh.sample_rate = le32(fmt + 4);
            const unsigned bits = le16(fmt + 14);
            // For WAVE_FORMAT_EXTENSIBLE, the channel mask sits at byte 20 and the real format tag
            // in the first four bytes of the sub-format at byte 24. Reading these needs the full
            // 40-byte body.
            if (tag == 0xFFFE) {
                if (size < 40) return std::unexpected(LibraryError::Format);
                sh.mask = le32(fmt + 20);
                tag = le32(fmt + 24);
            }
            if (bits % 8 != 0 || bits == 0 || bits > 64 || sh.channels == 0)
                return std::unexpected(LibraryError::Format);
            sh.bytes_per_sample = bits / 8;
            // Tag 1 is integer PCM, unsigned at 8 bits and signed above that; tag 3 is IEEE float.
            if (tag == 1 && bits <= 32) {
                sh.encoding = bits == 8 ? PcmEncoding::UnsignedLe : PcmEncoding::SignedLe;
            } else if (tag == 3 && (bits == 32 || bits == 64)) {
                sh.encoding = PcmEncoding::FloatLe;
            } else {
                return std::unexpected(LibraryError::Unsupported);
            }
            shape = sh;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A data chunk that comes before any fmt chunk is refused because its shape is
            // unknown. A later fmt chunk replaces an earlier one.
            if (!shape) return std::unexpected(LibraryError::Format);
            return std::make_unique<PcmReader>(std::move(s), *shape, at + 8, size);
        }
        // Chunks are padded to even length: a 17-byte chunk at offset 12 puts the next one at 12 +
        // 8 + 17 + 1 = 38. The loop leaves only by returning, so a stream without a data chunk
        // ends in a failed read and Format.
        at += 8 + std::uint64_t{size} + (size & 1);
    }
}

std::expected<std::unique_ptr<FormatReader>, LibraryError> open_aiff(std::unique_ptr<BufferedStream> s) {
    std::uint8_t head[12];
    if (!s->seek(0) || !s->read_exact(head)) return std::unexpected(LibraryError::Format);
    std::optional<PcmShape> shape;
    std::uint64_t at = 12;
    while (true) {
        std::uint8_t chunk[8];
        if (!s->seek(at) || !s->read_exact(chunk)) return std::unexpected(LibraryError::Format);
        const std::uint32_t size = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            std::uint8_t comm[18];
            // COMM must be exactly 18 bytes: channels, a frame count that is not used here, sample
            // size, then the rate as an 80-bit extended float.
            if (size != 18 || !s->read_exact(comm)) return std::unexpected(LibraryError::Format);
            PcmShape sh;
            sh.channels = be16(comm);
            const unsigned bits = be16(comm + 6);
            const unsigned exponent = be16(comm + 8);
            const std::uint64_t mantissa = (std::uint64_t{be32(comm + 10)} << 32) | be32(comm + 14);
            // The exponent bounds keep the shift below between 0 and 63 and reject a set sign bit.
            if (exponent < 0x3FFF || exponent > 0x403E || sh.channels == 0 || bits == 0 ||
                bits > 32 || bits % 8 != 0)
                return std::unexpected(LibraryError::Format);
            // For 44,100 Hz the exponent is 0x400E and the mantissa is 0xAC44 followed by zeros.
            // The shift is 0x403E - 0x400E = 48, which leaves 0xAC44 = 44,100; any fraction is
            // dropped.
            sh.sample_rate = static_cast<std::uint32_t>(mantissa >> (0x403E - exponent));
            sh.bytes_per_sample = bits / 8;
            sh.encoding = PcmEncoding::SignedBe;
            shape = sh;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            std::uint8_t fields[8];
            // SSND begins with an 8-byte offset and block size. Audio starts 16 bytes into the
            // chunk plus that offset, and its length is what remains of the chunk. The check below
            // keeps that length from wrapping.
            if (!shape || size < 8 || !s->read_exact(fields)) return std::unexpected(LibraryError::Format);
            const std::uint32_t offset = be32(fields);
            if (std::uint64_t{offset} + 8 > size) return std::unexpected(LibraryError::Format);
            return std::make_unique<PcmReader>(std::move(s), *shape, at + 16 + offset, size - 8 - offset);
        }
        at += 8 + std::uint64_t{size} + (size & 1);
    }
}

std::unique_ptr<CodecDecoder> make_pcm_decoder(const PcmShape& shape) {
    return std::make_unique<PcmDecoder>(shape);
}

const PcmShape* pcm_shape_of(const FormatReader& reader) {
    // Returns null for any reader that is not a PcmReader. The pointer lives as long as the
    // reader.
    auto* pcm = dynamic_cast<const PcmReader*>(&reader);
    return pcm ? &pcm->shape() : nullptr;
}

}  // namespace tessal_media::decoding::packets
