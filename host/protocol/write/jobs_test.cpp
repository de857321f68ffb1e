#include "host/protocol/write/jobs.hpp"

#include <gtest/gtest.h>

namespace tessal_host::protocol::write::jobs::write_jobs_test {
namespace {

// A resumed run's receipt begins with what the resumption removed: the
// earlier temporaries and their `._` files. Only the `._` files are counted.
TEST(WrittenCounts, SidecarsRemovedCountsOnlyDotUnderscoreFiles) {
    const std::string temp = "tessal-tmp-3-0123456789abcdef.wav";
    const struct {
        const char* what;
        std::vector<std::string> removed;
        std::uint32_t counted;
    } cases[] = {
        {"a first run that removed nothing", {}, 0},
        {"a first run that removed one sidecar", {"._" + temp}, 1},
        {"a resume that removed one temporary alone", {temp}, 0},
        {"a resume that removed a temporary, its sidecar, then the run one more",
         {temp, "._" + temp, "._tessal-tmp-options-0123456789abcdef.txt"},
         2},
    };
    for (const auto& c : cases) EXPECT_EQ(sidecars_removed(c.removed), c.counted) << c.what;
}

}  // namespace
}  // namespace tessal_host::protocol::write::jobs::write_jobs_test
