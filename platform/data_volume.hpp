#pragma once
// The computer's own data volume: the one place where the host makes its
// output files. On macOS it is the volume of "/System/Volumes/Data"; on Linux
// it is the device of "/". Nothing in the environment changes it; only a test
// may stand another folder in for it (a small tmpfs, to fill or write-protect).
#include "platform/sys_error.hpp"

#include <expected>
#include <filesystem>

namespace tessal_platform {

// A folder on the data volume whose device number identifies the volume.
std::filesystem::path data_volume();

// Whether `path` (symbolic links followed) lies on the data volume's device.
// Fails when either the path or the data volume cannot be examined.
std::expected<bool, SysError> on_data_volume(const std::filesystem::path& path);

namespace testing {

// While one is alive, the data volume is the device of `folder`. Tests only;
// the host never makes one. Not for concurrent use by several threads.
class DataVolumeStandIn {
public:
    explicit DataVolumeStandIn(std::filesystem::path folder);
    ~DataVolumeStandIn();
    DataVolumeStandIn(const DataVolumeStandIn&) = delete;
    DataVolumeStandIn& operator=(const DataVolumeStandIn&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace testing

}  // namespace tessal_platform
