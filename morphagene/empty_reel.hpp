#pragma once
// The reel the module leaves in a slot that holds no audio: a RIFF/WAVE file
// of exactly 44 bytes, a plain 16-byte `fmt ` chunk of 32-bit float stereo at
// 48 kHz and an empty `data` chunk, its RIFF size exact. Recognised by its
// bytes, and by their SHA-256 where only a digest is at hand.
#include "platform/sha256.hpp"

#include <array>
#include <cstdint>

namespace tessal_morphagene::empty_reel {

inline constexpr std::array<std::uint8_t, 44> bytes = {
    'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
    // fmt : 16 bytes, IEEE float (3), 2 channels, 48,000 Hz, 384,000 bytes a
    // second, 8 bytes a frame, 32 bits a sample
    'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0, 8, 0, 32, 0,
    'd', 'a', 't', 'a', 0, 0, 0, 0,
};

// abaa1600…e40e82a
inline constexpr tessal_platform::Sha256Bytes sha256 = {
    0xab, 0xaa, 0x16, 0x00, 0x09, 0x64, 0xd0, 0xae, 0xb0, 0x0e, 0x3f, 0x59, 0xfa, 0x1d, 0x70, 0xdb,
    0xf4, 0x9b, 0x23, 0x17, 0xa9, 0xbe, 0xf7, 0x05, 0x18, 0xc6, 0x31, 0x41, 0xee, 0x40, 0xe8, 0x2a,
};

}  // namespace tessal_morphagene::empty_reel
