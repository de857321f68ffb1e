#include <cstring>

#include "media/decoding/packets/flac.hpp"
#include "media/decoding/packets/flac_frames.hpp"
#include "media/decoding/wide_flac/frame_reader.hpp"

namespace tessal_media::decoding::packets {

namespace {

namespace wf = tessal_media::decoding::wide_flac;

constexpr std::size_t scan_window = 65'536;
// Below this gap the seek walks frame by frame instead of bisecting.
constexpr std::uint64_t linear_gap = 131'072;

struct FoundFrame {
    std::uint64_t offset = 0;
    std::uint64_t first_sample = 0;
    std::uint32_t block_size = 0;
    std::uint64_t length = 0;
};

using Failure = FrameWindow::Failure;

// Splits FLAC frames of streams wider than 24 bits with our own frame reader,
// so that each packet is exactly one frame's bytes; the frame as read travels
// with the packet, so that the decoder does not read its bits again.
class WideFlacReader final : public FormatReader {
public:
    WideFlacReader(std::unique_ptr<BufferedStream> stream, const std::uint8_t (&header)[42],
                   const wf::StreamInfo& info)
        : stream_(std::move(stream)), info_(info), frames_(*stream_, info) {
        std::memcpy(header_, header, 42);
    }

    std::optional<TrackParameters> default_track() const override {
        return flac_track(header_, info_.sample_rate, info_.channels);
    }

    std::expected<std::optional<Packet>, LibraryError> next_packet() override {
        if (position_ >= stream_->length()) return std::nullopt;
        auto frame = frames_.frame_at(position_, true);
        if (!frame) {
            switch (frame.error()) {
            case Failure::Io: return std::unexpected(LibraryError::Io);
            case Failure::Cut: return std::unexpected(LibraryError::Truncated);
            case Failure::Invalid: return std::unexpected(LibraryError::Decode);
            }
        }
        Packet p;
        p.track = 0;
        p.timestamp = static_cast<std::int64_t>(frame->parsed.header.first_sample(info_));
        p.frames = frame->parsed.header.block_size;
        p.byte_length = frame->bytes.size();
        p.bytes.assign(frame->bytes.begin(), frame->bytes.end());
        p.frame = std::make_shared<const wf::ParsedFrame>(std::move(frame->parsed));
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
        // Walk from the last frame known to start at or before the target. A
        // frame cut by the end of the file ends the walk: reading on from the
        // last whole frame reports the cut.
        std::uint64_t at = lo;
        auto frame = found_at(at);
        if (!frame) return std::unexpected(LibraryError::Seek);
        if (frame->first_sample > ts) return std::unexpected(LibraryError::Seek);
        while (ts >= frame->first_sample + frame->block_size) {
            const std::uint64_t next = at + frame->length;
            if (next >= stream_->length()) break;
            auto following = found_at(next);
            if (!following && following.error() == Failure::Cut) break;
            if (!following) return std::unexpected(LibraryError::Seek);
            if (following->first_sample > ts) break;
            at = next;
            frame = std::move(following);
        }
        position_ = at;
        return SeekedTo{ts, frame->first_sample};
    }

private:
    std::expected<FoundFrame, Failure> found_at(std::uint64_t offset) {
        auto frame = frames_.frame_at(offset, false);
        if (!frame) return std::unexpected(frame.error());
        return FoundFrame{offset, frame->parsed.header.first_sample(info_), frame->parsed.header.block_size,
                          frame->bytes.size()};
    }

    // The first whole valid frame starting at or after `from` and before `limit`.
    std::expected<std::optional<FoundFrame>, Failure> find_from(std::uint64_t from, std::uint64_t limit) {
        std::vector<std::uint8_t> scan;
        std::uint64_t at = from;
        while (at + 1 < limit) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(scan_window, limit - at));
            scan.resize(take);
            if (!stream_->seek(at) || !stream_->read_exact(scan)) return std::unexpected(Failure::Io);
            for (std::size_t i = 0; i + 1 < take; ++i) {
                if (scan[i] != 0xFF || (scan[i + 1] & 0xFE) != 0xF8) continue;
                auto frame = found_at(at + i);
                if (frame) return std::optional<FoundFrame>(*frame);
                if (frame.error() == Failure::Io) return std::unexpected(Failure::Io);
            }
            if (take < 2) break;
            at += take - 1;
        }
        return std::optional<FoundFrame>{};
    }

    std::unique_ptr<BufferedStream> stream_;
    std::uint8_t header_[42];
    wf::StreamInfo info_;
    FrameWindow frames_;
    std::uint64_t position_ = 42;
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
