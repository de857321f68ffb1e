#pragma once
// A small writer of 32-bit float WAV files for end-to-end tests that need
// exact sample values (sox rounds what it synthesises).
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tessal_test {

// `samples` interleaved by channel.
inline void float_wav(const std::string& path, std::uint32_t rate, std::uint16_t channels,
                      const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

// `frames` frames of a stereo file whose left and right samples are given by
// the frame number.
template <class Left, class Right>
std::vector<float> stereo(std::uint64_t frames, Left left, Right right) {
    std::vector<float> out;
    for (std::uint64_t f = 0; f < frames; ++f) {
        out.push_back(left(f));
        out.push_back(right(f));
    }
    return out;
}

}  // namespace tessal_test
