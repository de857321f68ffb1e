#pragma once
// How a render reads the audio of source versions, whatever holds them:
// files on this computer, files on a card, stored snapshot blobs or the
// samples of a returned reel.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "media/decoding/error.hpp"
#include "reel/source.hpp"

namespace tessal_render::sources {

using tessal_media::decoding::DecodeError;

namespace source_error {
// Nothing is held for this source version, or what is held cannot be reached.
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
// The file's rate, channels or frame count is not the version's, or unknown.
struct Mismatch {
    bool operator==(const Mismatch&) const = default;
};
// The file's SHA-256 is not the version's content hash.
struct ContentChanged {
    bool operator==(const ContentChanged&) const = default;
};
// The source ended, or delivered an inconsistent amount, at this source frame.
struct Ended {
    std::uint64_t frame;
    bool operator==(const Ended&) const = default;
};
// A sample the render uses is not finite, or the mapping names a missing channel.
struct InvalidSamples {
    bool operator==(const InvalidSamples&) const = default;
};
struct Decode {
    DecodeError kind;
    bool operator==(const Decode&) const = default;
};
}  // namespace source_error

struct SourceError {
    std::variant<source_error::Unknown, source_error::Mismatch, source_error::ContentChanged,
                 source_error::Ended, source_error::InvalidSamples, source_error::Decode>
        value;
    bool operator==(const SourceError&) const = default;
    // "Unknown", "Ended { frame: 4410 }", "Decode(Truncated)".
    std::string debug() const;
};

class SourceProvider {
public:
    virtual ~SourceProvider() = default;

    // Appends up to `count` frames of `version` from source frame `start` to
    // `out`, interleaved with all of the source's channels in their own order,
    // and answers how many frames it appended. At least one unless the source
    // has nothing left at `start`; never more than asked. Reads may start at
    // any frame.
    virtual std::expected<std::uint64_t, SourceError> read(const tessal_reel::SourceVersion& version,
                                                          std::uint64_t start, std::uint64_t count,
                                                          std::vector<double>& out) = 0;
};

}  // namespace tessal_render::sources
