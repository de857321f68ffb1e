#pragma once
// How a source's channels feed the reel's left and right output.
#include <cstdint>
#include <expected>
#include <string>

namespace tessal_reel::error {
struct ModelError;
}

namespace tessal_reel::span {

// Two distinct zero-based source channels, played left and right.
class ChannelPair {
public:
    // Refuses left == right with `DuplicateChannel`.
    static std::expected<ChannelPair, error::ModelError> make(std::uint16_t left, std::uint16_t right);

    std::uint16_t left() const { return left_; }
    std::uint16_t right() const { return right_; }
    bool operator==(const ChannelPair&) const = default;

    // ChannelPair { left: 1, right: 0 }
    std::string debug() const;

private:
    friend class StereoMapping;
    ChannelPair(std::uint16_t left, std::uint16_t right) : left_(left), right_(right) {}
    std::uint16_t left_;
    std::uint16_t right_;
};

class StereoMapping {
public:
    enum class Kind : std::uint8_t { MonoDuplicate, Stereo, ChannelPair };

    static StereoMapping mono_duplicate() { return StereoMapping(Kind::MonoDuplicate); }
    static StereoMapping stereo() { return StereoMapping(Kind::Stereo); }
    static StereoMapping channel_pair(ChannelPair pair) { return StereoMapping(pair); }

    Kind kind() const { return kind_; }
    // The pair of a `ChannelPair` mapping; null for the other kinds.
    const ChannelPair* pair() const { return kind_ == Kind::ChannelPair ? &pair_ : nullptr; }

    // Whether it can play a source of `channels` channels.
    bool fits(std::uint16_t channels) const;

    bool operator==(const StereoMapping& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::ChannelPair || pair_ == other.pair_);
    }

    // MonoDuplicate, Stereo, ChannelPair(ChannelPair { left: 2, right: 3 })
    std::string debug() const;

private:
    explicit StereoMapping(Kind kind) : kind_(kind), pair_(0, 1) {}
    explicit StereoMapping(ChannelPair pair) : kind_(Kind::ChannelPair), pair_(pair) {}
    Kind kind_;
    ChannelPair pair_;
};

}  // namespace tessal_reel::span

namespace tessal_reel {
using span::ChannelPair;
using span::StereoMapping;
}  // namespace tessal_reel

// `ChannelPair::make` answers a `ModelError`; the error type needs the mapping above.
#include "reel/error.hpp"  // IWYU pragma: export
