#pragma once
// The decoder of one audio source file (WAVE, broadcast WAVE, AIFF, FLAC) into
// blocks of interleaved 64-bit float samples at full scale ±1.0, which checks
// before and after every step that the file is still the file it opened.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/decoding/digest.hpp"
#include "media/decoding/error.hpp"
#include "media/decoding/identity.hpp"
#include "media/decoding/owned_fd.hpp"
#include "media/inspection/properties.hpp"

namespace tessal_media::decoding {

struct DecodedBlock {
    std::vector<double> samples;  // frames x channels, frame by frame
    std::uint64_t first_frame = 0;
    std::uint64_t frames = 0;     // 1 to 1,024
};

class StreamDecoder {
public:
    // The most frames one block holds.
    static constexpr std::uint64_t block_frames = 1'024;

    // Opens the file read-only. A path that cannot name a file, a file that
    // cannot be opened, or anything but a regular file (a FIFO or a device is
    // refused before it is ever read) is Unreadable.
    static std::expected<StreamDecoder, DecodeError> open(const std::string& path);
    // The same, treating the file as ending after `bound` bytes (or at its real
    // end, whichever comes first).
    static std::expected<StreamDecoder, DecodeError> open_within(const std::string& path,
                                                                 std::uint64_t bound);
    // Takes over an open file (closed on failure). With a path, the path is
    // checked as well as the descriptor at every step.
    static std::expected<StreamDecoder, DecodeError> open_file_observed(
        OwnedFd file, std::optional<std::string> path = std::nullopt,
        std::optional<std::uint64_t> bound = std::nullopt);

    StreamDecoder(StreamDecoder&&) noexcept;
    StreamDecoder& operator=(StreamDecoder&&) noexcept;
    ~StreamDecoder();

    // The next block, nullopt at the end of the stream, or the failure. The
    // first failure poisons the decoder: every later call answers Failed.
    std::expected<std::optional<DecodedBlock>, DecodeError> next_block();
    // The next block starts at `frame`. InvalidFrame (beyond the stream)
    // leaves the decoder usable; other failures poison it.
    std::expected<void, DecodeError> seek(std::uint64_t frame);
    // A digest of the file's bytes over a descriptor of its own.
    std::expected<SourceDigest, DecodeError> source_digest();
    // The file (and its path) must still be the one opened.
    std::expected<void, DecodeError> check_source() const;

    const inspection::AudioProperties& properties() const;
    const FileIdentity& identity() const;
    // The index of the next frame to hand out.
    std::uint64_t position() const;
    // The end of the stream was reached and its checks passed (or a seek to the end).
    bool finished() const;

private:
    struct State;
    explicit StreamDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace tessal_media::decoding
