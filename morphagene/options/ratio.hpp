#pragma once
// A chord setting's frequency ratio, kept exactly as a signed count of
// hundred-thousandths; the sign is the playing direction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_morphagene::options::ratio {

inline constexpr std::int32_t kMinMagnitude = 6'250;       // 0.06250
inline constexpr std::int32_t kMaxMagnitude = 1'600'000;   // 16.00000
inline constexpr std::string_view kFormMessage =
    "expected an optional minus, digits, a point and exactly five decimals";
inline constexpr std::string_view kLeadingZerosMessage = "leading zeros are not canonical";

// Why a text is no ratio: with a message the text is not canonical; without
// one it is canonical but out of range.
struct ChordRatioError {
    std::optional<std::string_view> message;

    bool out_of_range() const { return !message.has_value(); }
    bool operator==(const ChordRatioError&) const = default;
};

struct ChordRatio {
    std::int32_t hundred_thousandths = 100'000;

    // Reads the canonical text only: an optional "-", one or two digits, a
    // point and exactly five decimals.
    static std::expected<ChordRatio, ChordRatioError> parse(std::string_view text);
    // The canonical text; parse gives the ratio back.
    std::string to_text() const;
    std::int64_t magnitude() const;

    bool operator==(const ChordRatio&) const = default;
};

}  // namespace tessal_morphagene::options::ratio
