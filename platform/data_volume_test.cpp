#include "platform/data_volume.hpp"

#include <gtest/gtest.h>

#include "platform/testing/tmpfs.hpp"

namespace data_volume_test {

using namespace tessal_platform;
namespace fs = std::filesystem;

TEST(DataVolume, IsTheDeviceOfTheRootFolderUnlessATestStandsInForIt) {
    EXPECT_EQ(data_volume(), fs::path("/"));
    EXPECT_EQ(on_data_volume(fs::temp_directory_path()), true);
    EXPECT_EQ(on_data_volume("/proc"), false);
    EXPECT_EQ(on_data_volume("/no/such/folder"), std::unexpected(SysError{ENOENT}));

    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs here: " << why;
    {
        tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());
        EXPECT_EQ(data_volume(), tmpfs->path());
        EXPECT_EQ(on_data_volume(tmpfs->path()), true);
        EXPECT_EQ(on_data_volume(fs::temp_directory_path()), false);
    }
    EXPECT_EQ(data_volume(), fs::path("/"));
    EXPECT_EQ(on_data_volume(tmpfs->path()), false);
}

}  // namespace data_volume_test
