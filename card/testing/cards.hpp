#pragma once
// Card images for the card-reading tests, on top of the shared card fixture:
// files put in with their modification time set far in the past (so that a
// capture has nothing to read again after its pause), folders, and an image
// with its files in one call.
#include "card/testing/temp_tree.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessal_card::testing {

// 2020-01-01 00:00:00 UTC.
inline constexpr time_t long_ago = 1'577'836'800;

// Puts a new file into an image that is not attached, dated `mtime`.
inline std::expected<void, std::string> put_dated_file(const std::string& image, const std::string& name,
                                                       std::string_view bytes, time_t mtime) {
    const std::string staged = image + ".old";
    {
        std::ofstream file(staged, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, staged.c_str(), times, 0);
    auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-m", "-i", image, "-o", staged, "::" + name});
    std::remove(staged.c_str());
    if (copied.status != 0) return std::unexpected("mcopy of " + name + " failed: " + copied.err);
    return {};
}

inline std::expected<void, std::string> put_old_file(const std::string& image, const std::string& name,
                                                     std::string_view bytes) {
    return put_dated_file(image, name, bytes, long_ago);
}

// fusefat shows a FAT time stamp one month late (it takes the stamp's month,
// 1 to 12, as the 0-based month of the calendar): the time to put into an
// image so that a mounted card shows `shown`.
inline time_t stamp_shown_as(time_t shown) {
    tm parts{};
    ::gmtime_r(&shown, &parts);
    parts.tm_mon -= 1;
    return ::timegm(&parts);
}

inline std::expected<void, std::string> make_folder(const std::string& image, const std::string& name) {
    auto made = tessal_testing::run_program({"/usr/bin/mmd", "-i", image, "::" + name});
    if (made.status != 0) return std::unexpected("mmd of " + name + " failed: " + made.err);
    return {};
}

struct CardFile {
    std::string name;   // "MG1.WAV", "dir/x.txt"; a name ending in "/" is a folder
    std::string bytes;
    bool old = true;    // dated long ago; otherwise now
};

// A FAT32 image in `folder` holding the files, in order.
inline std::expected<std::string, std::string> card_image(const std::filesystem::path& folder,
                                                          const std::vector<CardFile>& files,
                                                          std::uint32_t serial = 0x4D470001) {
    auto image = tessal_testing::make_card_image((folder / "card.img").string(), {.serial = serial});
    if (!image) return image;
    for (const auto& file : files) {
        std::expected<void, std::string> put;
        if (file.name.ends_with('/')) put = make_folder(*image, file.name.substr(0, file.name.size() - 1));
        else if (file.old) put = put_old_file(*image, file.name, file.bytes);
        else put = tessal_testing::put_file(*image, file.name, file.bytes);
        if (!put) return std::unexpected(put.error());
    }
    return image;
}

}  // namespace tessal_card::testing
