#pragma once
// Reads FLAC metadata and frames into values: the STREAMINFO, one frame's
// header and its subframes as coded. It refuses frames whose sync code,
// reserved values, coded fields or footer checksum are invalid; turning the
// values into samples is the reconstruction's work.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessal_media::decoding::wide_flac {

struct StreamInfo {
    std::uint16_t min_block_size = 0;
    std::uint16_t max_block_size = 0;
    std::uint32_t min_frame_size = 0;
    std::uint32_t max_frame_size = 0;
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    std::uint64_t total_samples = 0;
    std::array<std::uint8_t, 16> md5{};
};

// From a 42-byte stream header: "fLaC", a block header, the STREAMINFO body.
std::optional<StreamInfo> read_streaminfo(std::span<const std::uint8_t> stream_header);
// From the 34-byte body alone.
StreamInfo parse_streaminfo_body(std::span<const std::uint8_t, 34> body);

enum class ChannelAssignment { Independent, LeftSide, SideRight, MidSide };

struct FrameHeader {
    bool variable_block_size = false;
    std::uint64_t coded_number = 0;  // frame number (fixed) or sample number (variable)
    std::uint32_t block_size = 0;
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    ChannelAssignment assignment = ChannelAssignment::Independent;
    unsigned bits_per_sample = 0;
    bool crc8_ok = false;
    std::size_t length = 0;  // header bytes, CRC-8 included

    // The stream offset, in samples, of the frame's first sample.
    std::uint64_t first_sample(const StreamInfo& info) const;
};

// nullopt: refused (sync, reserved values, coded fields). `out_of_data`
// (when given) tells a header cut short by the end of `frame` from one that
// is invalid.
std::optional<FrameHeader> read_frame_header(std::span<const std::uint8_t> frame,
                                             const StreamInfo& info, bool* out_of_data = nullptr);

// The values of a partition stand, in order, in its subframe's `residual`.
struct Partition {
    bool zeros_only = false;  // only a length: that many zero residuals
    std::uint32_t length = 0;
};

enum class SubframeKind { Constant, Verbatim, Fixed, LinearPrediction };

struct Subframe {
    SubframeKind kind = SubframeKind::Constant;
    bool wide = false;           // values need more than 32 bits
    unsigned wasted_bits = 0;
    std::int64_t value = 0;            // constant
    std::uint32_t block_size = 0;      // constant
    std::vector<std::int64_t> samples; // verbatim samples, or the warm-up samples
    unsigned order = 0;
    std::vector<std::int64_t> coefficients;
    int shift = 0;
    std::vector<Partition> partitions;
    // The residuals of all partitions, one after the other (zeros for a
    // partition that has only a length).
    std::vector<std::int64_t> residual;
};

struct FrameBody {
    std::vector<Subframe> subframes;
    std::size_t frame_length = 0;  // bytes of the whole frame, footer included
};

// Reads the subframes, the padding and the CRC-16 footer of the frame that
// `frame` starts with. nullopt: refused. `out_of_data` (when given) tells a
// frame cut short by the end of `frame` from one that is invalid.
std::optional<FrameBody> read_frame_body(std::span<const std::uint8_t> frame,
                                         const FrameHeader& header, bool* out_of_data = nullptr);

// One frame as read from its bytes: what the splitter found and the decoder
// reconstructs, so that the bits are read once.
struct ParsedFrame {
    FrameHeader header;
    FrameBody body;
};

std::uint8_t crc8(std::span<const std::uint8_t> bytes);
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

}  // namespace tessal_media::decoding::wide_flac
