/*
 * A table-driven test of valid_channels covering order, duplicates, out-of-range and empty
 * selections, the 32-entry limit, and a source with no channels.
 */
#include "media/waveform.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace waveform_test {

namespace {

using tessal_media::waveform::valid_channels;

TEST(ValidChannels, TakesDistinctChannelsOfTheSource) {
  struct Case {
    std::vector<std::uint16_t> channels;
    std::uint16_t source_channels;
    bool valid;
  };
  std::vector<std::uint16_t> all32(32);
  std::iota(all32.begin(), all32.end(), 0);
  std::vector<std::uint16_t> many33(33);
  std::iota(many33.begin(), many33.end(), 0);
  // {65535} on 65535 fails because the highest index is 65534; {0} on 0 fails because that source
  // has no channels at all.
  const Case cases[] = {
      {{0, 1}, 2, true},   {{1}, 2, true},      {{1, 0}, 2, true},  {{1, 1}, 2, false},
      {{2}, 2, false},     {{}, 2, false},      {all32, 32, true},  {many33, 40, false},
      {{0}, 0, false},     {{65535}, 65535, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_channels(c.channels, c.source_channels), c.valid)
        << c.channels.size() << " entries on " << c.source_channels;
  }
}

}  // namespace

}  // namespace waveform_test
