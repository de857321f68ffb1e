#include "platform/data_volume.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace tessal_platform {

namespace {

#ifdef __APPLE__
constexpr const char* system_data_volume = "/System/Volumes/Data";
#else
constexpr const char* system_data_volume = "/";
#endif

// Empty: the system's own data volume.
struct StandIn {
    std::mutex lock;
    std::filesystem::path folder;
};

StandIn& stand_in() {
    // Allocated once and never destroyed, so the state stays usable even while static objects are
    // being torn down at exit.
    static auto* state = new StandIn;
    return *state;
}

std::expected<dev_t, SysError> device_of(const std::filesystem::path& path) {
    struct stat st {};
    // `stat` follows symbolic links, so a link is judged by the device of its target.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(SysError{errno});
    return st.st_dev;
}

}  // namespace

std::filesystem::path data_volume() {
    auto& s = stand_in();
    std::lock_guard guard(s.lock);
    return s.folder.empty() ? std::filesystem::path(system_data_volume) : s.folder;
}

std::expected<bool, SysError> on_data_volume(const std::filesystem::path& path) {
    // The data volume is examined first. A failure of either `stat` is passed on as it is, and no
    // `false` is guessed.
    auto volume = device_of(data_volume());
    if (!volume) return std::unexpected(volume.error());
    auto device = device_of(path);
    if (!device) return std::unexpected(device.error());
    return *device == *volume;
}

namespace testing {

DataVolumeStandIn::DataVolumeStandIn(std::filesystem::path folder) {
    auto& s = stand_in();
    std::lock_guard guard(s.lock);
    previous_ = std::exchange(s.folder, std::move(folder));
}

DataVolumeStandIn::~DataVolumeStandIn() {
    auto& s = stand_in();
    std::lock_guard guard(s.lock);
    s.folder = std::move(previous_);
}

}  // namespace testing

}  // namespace tessal_platform
