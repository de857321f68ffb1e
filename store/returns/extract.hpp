#pragma once
// What the extraction of a returned reel reads: the stored copy of the reel
// opened for its audio (only a reel in the module's format with audio), with
// the SHA-256 of the whole file to prove it is the file the snapshot
// recorded; and the file name of each extracted splice.
#include "store/returns/reel.hpp"
#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_store::returns::extract {

using reel::ReelFacts;
using snapshots::Sha256;

// Why a stored file gives no samples.
enum class SamplesRefusal : std::uint8_t {
    NotAReel,       // cannot be opened, is no reel, or cannot be read to its end
    NotReelFormat,  // not 48,000 Hz stereo 32-bit float
    NoAudio,        // that format, without frames
};

class ReelSamples {
public:
    static std::expected<ReelSamples, SamplesRefusal> open(const std::filesystem::path& path);

    // Appends up to `frames` frames from `start` to `out`, left then right,
    // each sample widened to a double; gives how many frames it read. A
    // failed read appends nothing.
    std::expected<std::uint64_t, tessal_platform::IoError> read(std::uint64_t start, std::uint64_t frames,
                                                                std::vector<double>& out);

    ReelFacts facts;
    Sha256 file_sha256;  // of every byte of the file

private:
    ReelSamples(ReelFacts facts, Sha256 digest, tessal_platform::UniqueFd file)
        : facts(std::move(facts)), file_sha256(digest), file_(std::move(file)) {}
    tessal_platform::UniqueFd file_;
};

// One file name per splice, in order: the prefix, "-", the splice's number
// with at least two digits (as many as the count needs), and when the splice
// has a name that survives cleaning, a blank and that name; then ".wav".
std::vector<std::string> splice_file_names(std::string_view prefix,
                                           const std::vector<std::optional<std::string>>& names);

}  // namespace tessal_store::returns::extract
