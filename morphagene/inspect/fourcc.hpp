#pragma once
// The four bytes of a chunk identifier or form type, exactly as they stand in
// the file and compared byte for byte ("fmt " keeps its trailing space;
// "LIST" and "list" differ).
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tessal_morphagene::inspect::report {

struct FourCc {
    std::array<std::uint8_t, 4> bytes{};

    static constexpr FourCc of(const char (&text)[5]) {
        return FourCc{{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                       static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])}};
    }
    // The first four bytes of `from`, which must hold at least four.
    static FourCc at(std::span<const std::uint8_t> from) {
        return FourCc{{from[0], from[1], from[2], from[3]}};
    }

    // "FourCc([102, 109, 116, 32])" for "fmt ".
    std::string debug() const;

    friend constexpr bool operator==(const FourCc&, const FourCc&) = default;
};

}  // namespace tessal_morphagene::inspect::report
