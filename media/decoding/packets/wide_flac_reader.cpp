#include <cstring>

#include "media/decoding/packets/flac.hpp"
#include "media/decoding/wide_flac/frame_reader.hpp"

namespace tessal_media::decoding::packets {

namespace {

namespace wf = tessal_media::decoding::wide_flac;

constexpr std::size_t first_window = 65'536;
constexpr std::size_t largest_window = 16'777'216 + 1;
// Below this gap the seek walks frame by frame instead of bisecting.
constexpr std::uint64_t linear_gap = 131'072;

struct FoundFrame {
    std::uint64_t offset = 0;
    std::uint64_t first_sample = 0;
    std::uint32_t block_size = 0;
    std::vector<std::uint8_t> bytes;
};

enum class ParseFailure { Invalid, Io };

// Splits FLAC frames of streams wider than 24 bits with our own frame reader,
// so that each packet is exactly one frame's bytes.
class WideFlacReader final : public FormatReader {
public:
    WideFlacReader(std::unique_ptr<BufferedStream> stream, const std::uint8_t (&header)[42],
                   const wf::StreamInfo& info)
        : stream_(std::move(stream)), info_(info) {
        std::memcpy(header_, header, 42);
    }

    std::optional<TrackParameters> default_track() const override {
        return flac_track(header_, info_.sample_rate, info_.channels);
    }

    std::expected<std::optional<Packet>, LibraryError> next_packet() override {
        if (position_ >= stream_->length()) return std::nullopt;
        auto frame = parse_at(position_);
        if (!frame) return std::unexpected(frame.error() == ParseFailure::Io ? LibraryError::Io
                                                                              : LibraryError::Decode);
        Packet p;
        p.track = 0;
        p.timestamp = static_cast<std::int64_t>(frame->first_sample);
        p.frames = frame->block_size;
        p.byte_length = frame->bytes.size();
        p.bytes = std::move(frame->bytes);
        position_ += p.byte_length;
        return p;
    }

    std::expected<SeekedTo, LibraryError> seek(std::uint32_t track, std::uint64_t ts) override {
        if (track != 0) return std::unexpected(LibraryError::Seek);
        std::uint64_t lo = 42;
        std::uint64_t hi = stream_->length();
        if (lo >= hi) return std::unexpected(LibraryError::Seek);
        while (hi - lo > linear_gap) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            auto found = find_from(mid, hi);
            if (!found) return std::unexpected(LibraryError::Seek);
            if (!*found) {
                hi = mid;
            } else if ((*found)->first_sample <= ts) {
                lo = (*found)->offset;
            } else {
                hi = mid;
            }
        }
        // Walk from the last frame known to start at or before the target.
        std::uint64_t at = lo;
        auto frame = parse_at(at);
        if (!frame) return std::unexpected(LibraryError::Seek);
        if (frame->first_sample > ts) return std::unexpected(LibraryError::Seek);
        while (ts >= frame->first_sample + frame->block_size) {
            const std::uint64_t next = at + frame->bytes.size();
            if (next >= stream_->length()) break;
            auto following = parse_at(next);
            if (!following) return std::unexpected(LibraryError::Seek);
            if (following->first_sample > ts) break;
            at = next;
            frame = std::move(following);
        }
        position_ = at;
        return SeekedTo{ts, frame->first_sample};
    }

private:
    std::expected<FoundFrame, ParseFailure> parse_at(std::uint64_t offset) {
        const std::uint64_t remaining = stream_->length() - offset;
        std::size_t window = first_window;
        if (info_.max_frame_size > 0) window = std::max<std::size_t>(window, info_.max_frame_size + 16);
        while (true) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(window, remaining));
            buffer_.resize(take);
            if (!stream_->seek(offset) || !stream_->read_exact(buffer_)) return std::unexpected(ParseFailure::Io);
            auto header = wf::read_frame_header(buffer_, info_);
            if (!header || !header->crc8_ok) return std::unexpected(ParseFailure::Invalid);
            bool out_of_data = false;
            auto body = wf::read_frame_body(buffer_, *header, &out_of_data);
            if (body) {
                FoundFrame f;
                f.offset = offset;
                f.first_sample = header->first_sample(info_);
                f.block_size = header->block_size;
                f.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(body->frame_length));
                return f;
            }
            if (!out_of_data || take == remaining || window >= largest_window)
                return std::unexpected(ParseFailure::Invalid);
            window = std::min(window * 2, largest_window);
        }
    }

    // The first whole valid frame starting at or after `from` and before `limit`.
    std::expected<std::optional<FoundFrame>, ParseFailure> find_from(std::uint64_t from, std::uint64_t limit) {
        std::vector<std::uint8_t> scan;
        std::uint64_t at = from;
        while (at + 1 < limit) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(first_window, limit - at));
            scan.resize(take);
            if (!stream_->seek(at) || !stream_->read_exact(scan)) return std::unexpected(ParseFailure::Io);
            for (std::size_t i = 0; i + 1 < take; ++i) {
                if (scan[i] != 0xFF || (scan[i + 1] & 0xFE) != 0xF8) continue;
                auto frame = parse_at(at + i);
                if (frame) return std::optional<FoundFrame>(std::move(*frame));
                if (frame.error() == ParseFailure::Io) return std::unexpected(ParseFailure::Io);
            }
            if (take < 2) break;
            at += take - 1;
        }
        return std::optional<FoundFrame>{};
    }

    std::unique_ptr<BufferedStream> stream_;
    std::uint8_t header_[42];
    wf::StreamInfo info_;
    std::uint64_t position_ = 42;
    std::vector<std::uint8_t> buffer_;
};

// Wide packets are decoded by the wide FLAC decoder; this one only exists so
// that the track has a codec decoder like any other.
class UnusedDecoder final : public CodecDecoder {
public:
    std::expected<DecodedBuffer, LibraryError> decode(const Packet&) override {
        return std::unexpected(LibraryError::Unsupported);
    }
    void reset() override {}
    Verdict finish() override { return Verdict::None; }
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, LibraryError> open_wide_flac(
    std::unique_ptr<BufferedStream> s, const std::uint8_t (&header)[42]) {
    auto info = wf::read_streaminfo(std::span<const std::uint8_t>(header, 42));
    if (!info) return std::unexpected(LibraryError::Format);
    return std::make_unique<WideFlacReader>(std::move(s), header, *info);
}

std::unique_ptr<CodecDecoder> make_unused_decoder() { return std::make_unique<UnusedDecoder>(); }

}  // namespace tessal_media::decoding::packets
