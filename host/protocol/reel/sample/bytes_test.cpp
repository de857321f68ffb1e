#include "host/protocol/reel/sample.hpp"
#include "host/protocol/reel/sample/synth.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace {

namespace sample = tessal_host::protocol::reel::sample;

TEST(SampleFiles, PrintDigests) {
    for (const auto& r : sample::recipes) {
        auto bytes = sample::file_bytes(r);
        ASSERT_TRUE(bytes.has_value());
        std::printf("%s\t%zu\t%s\n", std::string(r.name).c_str(), bytes->size(),
                    tessal_platform::to_hex(tessal_platform::sha256(*bytes)).c_str());
    }
}

}  // namespace
