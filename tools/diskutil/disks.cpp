#include "tools/diskutil/disks.hpp"

#include "platform/files.hpp"
#include "platform/mounts.hpp"
#include "platform/sha256.hpp"

#include <cerrno>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace fat = tessal_platform::fat;

namespace {

constexpr int server_wait_ms = 10000;

std::optional<std::string> read_mountinfo() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string server_options(const Disk& disk, fat::Kind kind) {
    if (kind == fat::Kind::Exfat) return disk.read_only ? "ro" : "rw";
    return std::string(disk.read_only ? "ro" : "rw+") + ",noforget,fsname=" + disk.volume_device() +
           ",subtype=fusefat";
}

// A loop device over the image, released by the kernel once its last user
// closes it; exFAT's FUSE server mounts block devices only.
std::expected<std::string, std::string> attach_loop(const std::string& image, tessal_platform::UniqueFd& held) {
    auto control = tessal_platform::open_file("/dev/loop-control", O_RDWR);
    if (!control) return std::unexpected("cannot open /dev/loop-control: " + control.error().text());
    auto file = tessal_platform::open_file(image, O_RDWR);
    if (!file) return std::unexpected("cannot open " + image + ": " + file.error().text());
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = ::ioctl(control->get(), LOOP_CTL_GET_FREE);
        if (number < 0) return std::unexpected("no free loop device: " + tessal_platform::os_error_text(errno));
        const std::string device = "/dev/loop" + std::to_string(number);
        auto loop = tessal_platform::open_file(device, O_RDWR);
        if (!loop) continue;
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file->get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop->get(), LOOP_CONFIGURE, &config) == 0) {
            held = std::move(*loop);  // kept open until the server holds it
            return device;
        }
        if (errno != EBUSY) return std::unexpected("cannot set up " + device + ": " + tessal_platform::os_error_text(errno));
    }
    return std::unexpected("no loop device could be set up");
}

}  // namespace

std::string volume_uuid(std::uint32_t serial, std::uint64_t size) {
    std::string seed = "tessal-diskutil volume ";
    for (int shift = 24; shift >= 0; shift -= 8) seed.push_back(static_cast<char>((serial >> shift) & 0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) seed.push_back(static_cast<char>((size >> shift) & 0xFF));
    const auto digest = tessal_platform::sha256(seed);
    std::string hex = tessal_platform::to_hex(std::span(digest).first(16));
    for (char& c : hex)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

std::expected<VolumeFacts, std::string> volume_of(const std::string& image) {
    auto fd = tessal_platform::open_file(image, O_RDONLY);
    if (!fd) return std::unexpected("cannot open " + image + ": " + fd.error().text());
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected("cannot stat " + image);
    auto boot = fat::boot_sector_of(fd->get());
    if (!boot) return std::unexpected("cannot read " + image + ": " + boot.error().text());
    if (!*boot) return std::unexpected(image + " holds no FAT or exFAT volume");
    VolumeFacts facts;
    facts.kind = (*boot)->kind;
    facts.serial = (*boot)->serial;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.uuid = volume_uuid(facts.serial, facts.size);
    switch (facts.kind) {
    case fat::Kind::Fat12: facts.filesystem_name = "MS-DOS FAT12"; facts.content = "DOS_FAT_12"; break;
    case fat::Kind::Fat16: facts.filesystem_name = "MS-DOS FAT16"; facts.content = "DOS_FAT_16"; break;
    case fat::Kind::Fat32: facts.filesystem_name = "MS-DOS FAT32"; facts.content = "DOS_FAT_32"; break;
    case fat::Kind::Exfat: facts.filesystem_name = "ExFAT"; facts.content = "Windows_NTFS"; break;
    }
    return facts;
}

std::string free_mount_point(const std::string& name) {
    const std::string base = std::string(volumes_folder) + "/" + (name.empty() ? "Untitled" : name);
    if (!exists(base)) return base;
    for (int n = 1;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!exists(candidate)) return candidate;
    }
}

bool mounted(const Disk& disk) {
    if (disk.mount_point.empty()) return false;
    auto text = read_mountinfo();
    if (!text) return false;
    for (const auto& entry : tessal_platform::mounts::detail::parse_mountinfo(*text))
        if (entry.mount_point == disk.mount_point && entry.source == disk.volume_device()) return true;
    return false;
}

namespace {

std::optional<std::string> link_target(const std::string& link) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

// Whether a device link leads to this disk's card: its image, or a loop
// device over the image (one that a killed attach did not get to record).
bool leads_here(const Disk& disk, const std::string& target) {
    if (target == disk.image || (!disk.loop.empty() && target == disk.loop)) return true;
    constexpr std::string_view loops = "/dev/loop";
    if (!target.starts_with(loops)) return false;
    std::ifstream backing("/sys/block/" + target.substr(std::string_view("/dev/").size()) + "/loop/backing_file");
    std::string file;
    return std::getline(backing, file) && file == disk.image;
}

}  // namespace

std::expected<void, std::string> make_links(Disk& disk) {
    std::string target = disk.image;
    if (!disk.loop.empty()) target = disk.loop;
    // Replaced, never removed and made again: the whole disk's link holds its
    // number against attaches in other mount namespaces (see attach).
    for (const auto& link : {disk.whole_device(), disk.volume_device()}) {
        if (link_target(link) == target) continue;  // the whole disk and the volume are one link without a slice
        const std::string fresh = link + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0)
            return std::unexpected("cannot link " + link + ": " + tessal_platform::os_error_text(errno));
    }
    return {};
}

void remove_links(const Disk& disk) {
    // Only links that still lead to this disk: once a card is taken out, its
    // number may be claimed at once by an attach in another mount namespace.
    for (const auto& link : {disk.volume_device(), disk.whole_device()}) {
        if (auto target = link_target(link); target && leads_here(disk, *target)) ::unlink(link.c_str());
    }
}

std::expected<void, std::string> start_server(Disk& disk) {
    auto facts = volume_of(disk.image);
    if (!facts) return std::unexpected(facts.error());
    if (disk.made_folder && ::mkdir(disk.mount_point.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected("cannot make " + disk.mount_point + ": " + tessal_platform::os_error_text(errno));

    tessal_platform::UniqueFd loop_held;
    std::vector<std::string> argv;
    if (facts->kind == fat::Kind::Exfat) {
        // A loop device of its own for each mount: the last one went with the
        // server that held it.
        auto loop = attach_loop(disk.image, loop_held);
        if (!loop) return std::unexpected(loop.error());
        disk.loop = *loop;
        if (auto links = make_links(disk); !links) return links;
        argv = {"/usr/sbin/mount.exfat-fuse", "-d", "-o", server_options(disk, facts->kind), disk.volume_device(),
                disk.mount_point};
    } else {
        argv = {"/usr/bin/fusefat", "-f", "-o", server_options(disk, facts->kind), disk.image, disk.mount_point};
    }
    auto pid = spawn_detached(argv);
    if (!pid) return std::unexpected("cannot start " + argv[0]);
    disk.daemon = identify(*pid);

    for (int waited = 0; waited < server_wait_ms; waited += 10) {
        if (mounted(disk)) return {};
        if (!disk.daemon || !alive(*disk.daemon)) {
            disk.daemon.reset();
            return std::unexpected(argv[0] + " ended without mounting " + disk.volume_device());
        }
        sleep_ms(10);
    }
    return std::unexpected(argv[0] + " did not mount " + disk.volume_device() + " in time");
}

std::expected<void, std::string> stop_server(Disk& disk, bool force) {
    if (!disk.mount_point.empty() && mounted(disk)) {
        if (::umount2(disk.mount_point.c_str(), 0) != 0) {
            const int err = errno;
            if (!force || ::umount2(disk.mount_point.c_str(), MNT_DETACH) != 0)
                return std::unexpected("Unmount failed for " + disk.volume_device() + ": " +
                                       std::strerror(err));
        }
    }
    if (disk.daemon) {
        // The server writes back what it still holds once it is unmounted.
        if (!wait_gone(*disk.daemon, server_wait_ms)) {
            kill_process(*disk.daemon);
            wait_gone(*disk.daemon, server_wait_ms);
        }
        disk.daemon.reset();
    }
    if (disk.made_folder && !disk.mount_point.empty()) ::rmdir(disk.mount_point.c_str());
    disk.mount_point.clear();
    disk.made_folder = false;
    if (!disk.loop.empty()) {
        // The loop device is released with its last user: link the image
        // again, while the number is still this card's.
        const auto whole = link_target(disk.whole_device());
        const bool ours = whole && leads_here(disk, *whole);
        disk.loop.clear();
        if (ours) (void)make_links(disk);
    }
    return {};
}

void tear_down(Disk& disk) {
    // Whether the number is still this card's, judged before the server
    // stops: a loop device that a killed attach did not record is known by
    // its backing file only while the server holds it.
    const auto whole = link_target(disk.whole_device());
    const bool ours = whole && leads_here(disk, *whole);
    (void)stop_server(disk, true);
    // A server started by an attach that was killed before it recorded it,
    // known by its arguments: fusefat's options name the card's device, and
    // exFAT's server is given it. Other cards' servers (another test's, on
    // another mount namespace) run the same programs, so only while the
    // device's number is still this card's: once its links are gone (an eject
    // that left it listed), another namespace may have claimed the number,
    // and that card's server names the same device.
    const Disk& d = disk;
    if (ours) {
        std::vector<std::pair<std::string, std::vector<std::string>>> servers;
        for (bool read_only : {false, true}) {
            Disk variant = d;
            variant.read_only = read_only;
            servers.emplace_back("/usr/bin/fusefat", std::vector{server_options(variant, fat::Kind::Fat32)});
            servers.emplace_back("/usr/sbin/mount.exfat-fuse",
                                 std::vector{server_options(variant, fat::Kind::Exfat), d.volume_device()});
        }
        for (const auto& [program, arguments] : servers) {
            for (pid_t pid : processes_with_arguments(program, arguments)) {
                if (auto process = identify(pid)) kill_process(*process);
            }
        }
    }
    remove_links(disk);
    // An unrecorded loop device's links, which no longer lead to the card once
    // the server has let go of the loop.
    if (ours && whole->starts_with("/dev/loop"))
        for (const auto& link : {disk.volume_device(), disk.whole_device()})
            if (link_target(link) == whole) ::unlink(link.c_str());
}

}  // namespace tessal_diskutil
