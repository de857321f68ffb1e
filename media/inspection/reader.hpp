#pragma once
// A bounded reader of file headers: never past a length, never more than a
// budget of bytes in all, so a hostile file costs at most that budget.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "media/inspection/properties.hpp"

namespace tessal_media::inspection {

class Reader {
public:
    // fd is borrowed; reads use absolute offsets and move its file position.
    Reader(int fd, std::uint64_t length, std::uint64_t budget)
        : fd_(fd), length_(length), budget_(budget) {}

    template <std::size_t N>
    std::expected<std::array<std::uint8_t, N>, InspectionError> read(std::uint64_t offset) {
        std::array<std::uint8_t, N> out{};
        if (auto done = read_into(offset, out.data(), N); !done)
            return std::unexpected(done.error());
        return out;
    }

    std::uint64_t length() const { return length_; }
    std::uint64_t budget() const { return budget_; }

private:
    std::expected<void, InspectionError> read_into(std::uint64_t offset, std::uint8_t* out,
                                                   std::size_t n);

    int fd_;
    std::uint64_t length_;
    std::uint64_t budget_;
};

}  // namespace tessal_media::inspection
