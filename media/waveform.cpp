/*
 * Accepts a channel selection only when it is nonempty, has at most 32 entries, and each entry is
 * in range and unrepeated.
 */
#include "media/waveform.hpp"

#include <bitset>

namespace tessal_media::waveform {

bool valid_channels(std::span<const std::uint16_t> channels, std::uint16_t source_channels) {
  if (channels.empty() || channels.size() > 32) return false;
  std::bitset<65536> seen;
  for (std::uint16_t c : channels) {
    if (c >= source_channels || seen.test(c)) return false;
    seen.set(c);
  }
  return true;
}

}  // namespace tessal_media::waveform
