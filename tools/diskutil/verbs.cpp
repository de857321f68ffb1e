/*
 * Carries out each verb of the disk tool on the shared state. run dispatches on the first
 * argument, and each verb resolves its target, which is a device name, a mount point or an image
 * path, to a recorded disk, acts on it and saves. The faultable verbs first call take_faults,
 * which locks, counts the call and unlocks. act_on then may hang, fail or print in place of the
 * verb. Only after that is the lock taken again for the real work. info and list copy what they
 * need and drop the lock before reading images. attach, mount and eject keep the lock throughout.
 */
#include "tools/diskutil/verbs.hpp"

#include "tools/diskutil/check.hpp"
#include "tools/diskutil/disks.hpp"
#include "tools/diskutil/plist.hpp"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace {

// Numbers below this are never given to an attached card; list always shows disk0 as the machine's
// own disk.
constexpr int first_disk = 4;
constexpr int hang_seconds = 600;  // long past any caller's deadline

int fail(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

// Falls back to the text as given when realpath fails, for example when the path does not exist,
// so comparisons still work on exact matches.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

// A device name: "/dev/disk4", "disk4", "/dev/disk4s1", "disk4s1".
struct DeviceName {
    int number = 0;
    bool slice = false;
};

// Accepts an optional "/dev/", then "disk", 1 to 6 digits, and optionally "s1". For example
// "/dev/disk12s1" gives {12, true} and "disk4" gives {4, false}, while "disk4s2", "disk" and
// "diskx" give nullopt. The digit limit keeps stoi in range.
std::optional<DeviceName> device_name(std::string text) {
    if (text.starts_with("/dev/")) text.erase(0, 5);
    if (!text.starts_with("disk")) return std::nullopt;
    text.erase(0, 4);
    DeviceName out;
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits > 6) return std::nullopt;
    out.number = std::stoi(text.substr(0, digits));
    const std::string rest = text.substr(digits);
    if (rest == "s1") out.slice = true;
    else if (!rest.empty()) return std::nullopt;
    return out;
}

// The disk a target names, and whether it names the disk's volume (rather
// than a partitioned disk as a whole).
struct Resolved {
    int number = 0;
    bool volume = true;
};

// Text that looks like a device name is resolved only by number and never falls back to path
// matching. Naming "s1" on a whole-disk card fails because it has no slice. "/dev/diskN" of a
// partitioned card resolves with volume false. Any other text is made canonical and compared with
// each mount point, then each image path.
std::optional<Resolved> resolve(State& state, const std::string& target) {
    if (auto name = device_name(target)) {
        Disk* disk = state.find(name->number);
        if (disk == nullptr) return std::nullopt;
        if (disk->whole_disk && name->slice) return std::nullopt;
        return Resolved{disk->number, disk->whole_disk || name->slice};
    }
    const std::string path = canonical(target);
    for (const auto& disk : state.disks) {
        if (!disk.mount_point.empty() && disk.mount_point == path) return Resolved{disk.number, true};
        if (disk.image == path) return Resolved{disk.number, true};
    }
    return std::nullopt;
}

// Reports the lock error on stderr so each verb can simply return 1.
std::optional<Locked> lock_or_report() {
    auto locked = Locked::open();
    if (!locked) {
        std::cerr << locked.error() << "\n";
        return std::nullopt;
    }
    return std::move(*locked);
}

bool save_or_report(Locked& locked) {
    auto saved = locked.save();
    if (!saved) std::cerr << saved.error() << "\n";
    return static_cast<bool>(saved);
}

// Counts this call against every fault of the verb about this disk and gives
// those that apply now. The lock is released before the caller acts on them,
// so a hanging run holds no lock.
std::vector<Fault> take_faults(const std::string& verb, std::optional<int> disk) {
    // A failure to lock means no faults apply, so the verb goes on normally.
    auto locked = Locked::open();
    if (!locked) return {};
    std::vector<Fault> applying;
    bool counted = false;
    // The parent is the process that ran the tool, which is what a fault's caller filter compares
    // with.
    const pid_t caller = ::getppid();
    for (auto& fault : locked->state().faults) {
        if (fault.verb != verb) continue;
        // list faults apply whatever disk is listed. Every other verb counts only faults recorded
        // for the disk its target resolved to, and none when the target did not resolve.
        if (verb != "list" && (!disk || fault.disk != *disk)) continue;
        if (fault.caller != 0 && fault.caller != caller) continue;
        ++fault.calls;
        counted = true;
        // For example, with from = 2 the first matching call only counts, and the second and every
        // later call apply. Copies are returned, and the lock is released when locked goes out of
        // scope.
        if (fault.calls >= fault.from) applying.push_back(fault);
    }
    // Saved only when a count changed, so runs with no matching fault do not rewrite the file.
    if (counted) (void)locked->save();
    return applying;
}

// Acts on a hang, a failure or printed bytes; none when the verb goes on.
std::optional<int> act_on(const std::vector<Fault>& faults) {
    // The first Hang, Fail or Print in list order decides the result. Uuid, Clone, Unidentified
    // and StayListed are left for the verb itself to apply.
    for (const auto& fault : faults) {
        switch (fault.kind) {
        case FaultKind::Hang:
            sleep_ms(hang_seconds * 1000);
            return 1;
        case FaultKind::Fail:
            // Prints the fault's argument as the error message and exits with 1.
            return fail(fault.argument);
        case FaultKind::Print: {
            // Copies the named file to stdout as the verb's whole output and exits with 0.
            std::ifstream in(fault.argument, std::ios::binary);
            std::cout << in.rdbuf();
            std::cout.flush();
            return 0;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

// With a disk given, only faults recorded for that disk match. list needs this because its faults
// are not filtered by disk when taken.
const Fault* find_kind(const std::vector<Fault>& faults, FaultKind kind, std::optional<int> disk = {}) {
    for (const auto& fault : faults)
        if (fault.kind == kind && (!disk || fault.disk == *disk)) return &fault;
    return nullptr;
}

// Takes and drops the lock on its own. nullopt when the target names no recorded disk, which
// leaves take_faults with nothing to count.
std::optional<int> target_disk(const std::string& target) {
    auto locked = Locked::open();
    if (!locked) return std::nullopt;
    auto resolved = resolve(locked->state(), target);
    if (!resolved) return std::nullopt;
    return resolved->number;
}

// Valid only on "/dev/..." text, which whole_device and volume_device always give.
std::string identifier(const std::string& device) { return device.substr(5); }  // without "/dev/"

// Fixed cards report as internal, and all others as removable media.
void media_keys(PlistWriter& plist, const Disk& disk) {
    plist.key("Internal");
    plist.boolean(disk.fixed);
    plist.key("Removable");
    plist.boolean(!disk.fixed);
    plist.key("RemovableMedia");
    plist.boolean(!disk.fixed);
}

// What the check before the last mount did, when one ran (see check.hpp):
// keys of the stand-in's own, which the real tool does not print.
void check_keys(PlistWriter& plist, const std::string& check, const std::string* output = nullptr) {
    if (check.empty()) return;
    plist.key("StandInCheck");
    plist.string(check);
    if (output == nullptr) return;
    plist.key("StandInCheckOutput");
    plist.string(*output);
}

// Faults are taken before the lock below, so a hanging info holds no lock.
int info(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1] != "-plist") return fail("usage: info -plist TARGET");
    const std::string& target = args[2];
    const auto faults = take_faults("info", target_disk(target));
    if (auto done = act_on(faults)) return *done;

    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), target);
    if (!resolved) return fail("Could not find disk: " + target);
    // Copied so the lock can be released before the image is read and mounted() is asked.
    const Disk disk = *locked->state().find(resolved->number);
    locked.reset();

    auto facts = volume_of(disk.image);
    if (!facts) return fail(facts.error());
    PlistWriter plist;
    plist.begin_dict();
    // A partitioned card named as the whole disk: only the partition-scheme entry, without volume
    // keys.
    if (!resolved->volume) {
        plist.key("Content");
        plist.string("FDisk_partition_scheme");
        plist.key("DeviceIdentifier");
        plist.string(identifier(disk.whole_device()));
        plist.key("DeviceNode");
        plist.string(disk.whole_device());
        media_keys(plist, disk);
        plist.key("Size");
        plist.integer(static_cast<std::int64_t>(facts->size));
        plist.key("WholeDisk");
        plist.boolean(true);
    } else {
        const bool is_mounted = mounted(disk);
        std::string uuid = facts->uuid;
        // A Uuid fault replaces the volume's own UUID with its argument in this output only.
        if (const Fault* other = find_kind(faults, FaultKind::Uuid)) uuid = other->argument;
        plist.key("Content");
        plist.string(facts->content);
        plist.key("DeviceIdentifier");
        plist.string(identifier(disk.volume_device()));
        plist.key("DeviceNode");
        plist.string(disk.volume_device());
        plist.key("FilesystemName");
        plist.string(facts->filesystem_name);
        plist.key("FilesystemType");
        plist.string(facts->kind == tessal_platform::fat::Kind::Exfat ? "exfat" : "msdos");
        media_keys(plist, disk);
        plist.key("MountPoint");
        plist.string(is_mounted ? disk.mount_point : "");
        plist.key("ParentWholeDisk");
        plist.string(identifier(disk.whole_device()));
        plist.key("Size");
        plist.integer(static_cast<std::int64_t>(facts->size));
        check_keys(plist, disk.check, &disk.check_output);
        plist.key("VolumeName");
        plist.string(disk.name);
        plist.key("VolumeUUID");
        plist.string(uuid);
        plist.key("WholeDisk");
        plist.boolean(disk.whole_disk);
        plist.key("WritableVolume");
        // Writable only while mounted and not mounted read-only.
        plist.boolean(is_mounted && !disk.read_only);
    }
    plist.end_dict();
    std::cout << plist.finish();
    return 0;
}

// One disk of a listing: its own entry and its slice, if it has one.
struct Listed {
    // Identifier of the whole disk, such as "disk4".
    std::string whole;  // identifier
    std::string whole_content;
    std::uint64_t size = 0;
    std::optional<std::string> whole_uuid;
    // Set only for partitioned cards; it holds the slice identifier, such as "disk4s1".
    std::optional<std::string> slice;
    std::string slice_content;
    std::optional<std::string> slice_uuid;
    std::string name;
    std::string mount_point;
    std::string check;
};

void write_listed(PlistWriter& plist, const Listed& disk) {
    plist.begin_dict();
    plist.key("Content");
    plist.string(disk.whole_content);
    plist.key("DeviceIdentifier");
    plist.string(disk.whole);
    // On a partitioned disk, the mount point, name, check and UUID belong to the slice's entry. On
    // a whole-disk card, the mount point and check go on the disk entry itself.
    if (disk.slice) {
        plist.key("Partitions");
        plist.begin_array();
        plist.begin_dict();
        plist.key("Content");
        plist.string(disk.slice_content);
        plist.key("DeviceIdentifier");
        plist.string(*disk.slice);
        if (!disk.mount_point.empty()) {
            plist.key("MountPoint");
            plist.string(disk.mount_point);
        }
        plist.key("Size");
        plist.integer(static_cast<std::int64_t>(disk.size));
        check_keys(plist, disk.check);
        if (!disk.name.empty()) {
            plist.key("VolumeName");
            plist.string(disk.name);
        }
        if (disk.slice_uuid) {
            plist.key("VolumeUUID");
            plist.string(*disk.slice_uuid);
        }
        plist.end_dict();
        plist.end_array();
    } else if (!disk.mount_point.empty()) {
        plist.key("MountPoint");
        plist.string(disk.mount_point);
    }
    plist.key("Size");
    plist.integer(static_cast<std::int64_t>(disk.size));
    // Written here only for whole-disk entries, since a slice has already carried it.
    if (!disk.slice) check_keys(plist, disk.check);
    if (disk.whole_uuid) {
        plist.key("VolumeUUID");
        plist.string(*disk.whole_uuid);
    }
    plist.end_dict();
}

int list(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3 || args[1] != "-plist") return fail("usage: list -plist [DISK]");
    // list faults are counted for every call, whatever disk argument is given.
    const auto faults = take_faults("list", std::nullopt);
    if (auto done = act_on(faults)) return *done;

    auto locked = lock_or_report();
    if (!locked) return 1;
    const std::vector<Disk> disks = locked->state().disks;
    // A copy of the records is listed after the lock is dropped, so image reads do not hold other
    // runs.
    locked.reset();

    std::vector<Listed> listed;
    // The computer's own disk, as every machine has one.
    struct statvfs root{};
    // A fixed first entry, whose size is the root filesystem's; it stays 0 when statvfs fails.
    Listed own{"disk0", "GUID_partition_scheme", 0, std::nullopt, "disk0s1", "Linux_Filesystem", std::nullopt, "", "/", ""};
    if (::statvfs("/", &root) == 0) own.size = std::uint64_t{root.f_blocks} * root.f_frsize;
    listed.push_back(own);

    for (const auto& disk : disks) {
        // Cards still being attached are not shown. Cards whose image cannot be read are skipped
        // silently.
        if (disk.phase == Phase::Attaching) continue;
        auto facts = volume_of(disk.image);
        if (!facts) continue;
        // Ejected cards kept by a StayListed fault are still listed, but never with a mount point.
        const std::string mount_point = disk.phase == Phase::Attached && mounted(disk) ? disk.mount_point : "";
        Listed entry;
        entry.whole = identifier(disk.whole_device());
        entry.size = facts->size;
        entry.name = disk.name;
        entry.mount_point = mount_point;
        entry.check = disk.check;
        if (disk.whole_disk) {
            // A volume without a partition map: its identity is asked of info.
            entry.whole_content = facts->content;
        } else {
            entry.whole_content = "FDisk_partition_scheme";
            entry.slice = identifier(disk.volume_device());
            entry.slice_content = facts->content;
            entry.slice_uuid = facts->uuid;
        }
        listed.push_back(entry);
        // A Clone fault adds a second disk with the same contents and UUID but no mount or check.
        // For example, disk4 also appears as disk1004 with slice disk1004s1.
        if (find_kind(faults, FaultKind::Clone, disk.number)) {
            Listed clone = entry;
            clone.whole = "disk" + std::to_string(1000 + disk.number);
            clone.whole_content = "FDisk_partition_scheme";
            clone.slice = clone.whole + "s1";
            clone.slice_content = facts->content;
            clone.slice_uuid = facts->uuid;
            clone.mount_point.clear();
            clone.check.clear();
            listed.push_back(clone);
        }
        // An Unidentified fault adds a FAT32 disk numbered 2000 + N, whose slice has no name or
        // UUID.
        if (find_kind(faults, FaultKind::Unidentified, disk.number)) {
            Listed other;
            other.whole = "disk" + std::to_string(2000 + disk.number);
            other.whole_content = "FDisk_partition_scheme";
            other.size = facts->size;
            other.slice = other.whole + "s1";
            other.slice_content = "DOS_FAT_32";
            listed.push_back(other);
        }
    }
    if (args.size() == 3) {
        // Filters on the whole-disk identifier only, so "disk4s1" matches nothing and fails.
        const std::string only = args[2].starts_with("/dev/") ? args[2].substr(5) : args[2];
        std::erase_if(listed, [&](const Listed& l) { return l.whole != only; });
        if (listed.empty()) return fail("Could not find disk: " + args[2]);
    }

    PlistWriter plist;
    plist.begin_dict();
    plist.key("AllDisks");
    plist.begin_array();
    for (const auto& l : listed) {
        plist.string(l.whole);
        if (l.slice) plist.string(*l.slice);
    }
    plist.end_array();
    plist.key("AllDisksAndPartitions");
    plist.begin_array();
    for (const auto& l : listed) write_listed(plist, l);
    plist.end_array();
    plist.key("VolumesFromDisks");
    plist.begin_array();
    for (const auto& l : listed)
        if (!l.mount_point.empty() && l.whole != "disk0") plist.string(l.name);
    plist.end_array();
    plist.key("WholeDisks");
    plist.begin_array();
    for (const auto& l : listed) plist.string(l.whole);
    plist.end_array();
    plist.end_dict();
    std::cout << plist.finish();
    return 0;
}

int unmount(const std::vector<std::string>& args) {
    if (args.size() != 2) return fail("usage: unmount DEV");
    // Faults run before the lock, so a hanging unmount blocks no other run.
    if (auto done = act_on(take_faults("unmount", target_disk(args[1])))) return *done;
    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), args[1]);
    // Needs a volume: naming a partitioned disk as a whole is treated as not found.
    if (!resolved || !resolved->volume) return fail("Could not find disk: " + args[1]);
    Disk& disk = *locked->state().find(resolved->number);
    const std::string device = identifier(disk.volume_device());
    if (!mounted(disk)) return fail("Volume on " + device + " is not mounted");
    auto stopped = stop_server(disk, false);
    // Saved before reporting a stop failure, so whatever stop_server changed in the record is kept
    // either way.
    if (!save_or_report(*locked)) return 1;
    if (!stopped) return fail(stopped.error());
    std::cout << "Volume " << disk.name << " on " << device << " unmounted\n";
    return 0;
}

int mount(const std::vector<std::string>& args) {
    bool read_only = false;
    std::optional<std::string> mount_point;
    std::optional<std::string> device;
    // The device must be the last argument. "nobrowse" is accepted and has no effect.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "readOnly") read_only = true;
        else if (args[i] == "nobrowse") continue;
        else if (args[i] == "-mountPoint" && i + 1 < args.size()) mount_point = args[++i];
        else if (!device && i + 1 == args.size()) device = args[i];
        else return fail("usage: mount [readOnly] [nobrowse] [-mountPoint P] DEV");
    }
    if (!device) return fail("usage: mount [readOnly] [nobrowse] [-mountPoint P] DEV");
    if (auto done = act_on(take_faults("mount", target_disk(*device)))) return *done;

    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), *device);
    if (!resolved || !resolved->volume) return fail("Could not find disk: " + *device);
    Disk& disk = *locked->state().find(resolved->number);
    const std::string id = identifier(disk.volume_device());
    // Ejected or still-attaching cards cannot be mounted.
    if (disk.phase != Phase::Attached) return fail("Could not find disk: " + *device);
    if (mounted(disk)) return fail("Volume on " + id + " is already mounted");
    // A recorded mount point while not mounted is taken to be a folder left by a failed mount, and
    // it is stopped and cleared first.
    if (!disk.mount_point.empty()) (void)stop_server(disk, true);  // a folder left by a failed mount
    if (mount_point) {
        struct stat st{};
        if (::stat(mount_point->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("Volume on " + id + " failed to mount: " + *mount_point + " is not a folder");
        // A given folder belongs to the caller, so it is not marked made_folder and teardown
        // leaves it in place.
        disk.mount_point = canonical(*mount_point);
        disk.made_folder = false;
    } else {
        disk.mount_point = free_mount_point(disk.name);
        disk.made_folder = true;
    }
    disk.read_only = read_only;
    auto ready = ready_to_mount(disk);
    // An error, or false when the check found the volume unusable. disk.check then holds the
    // reason. The mount point is cleared and saved so the record shows the card as unmounted.
    if (!ready || !*ready) {
        disk.mount_point.clear();
        disk.made_folder = false;
        (void)save_or_report(*locked);
        return fail("Volume on " + id + " failed to mount: " + (ready ? disk.check : ready.error()));
    }
    auto started = start_server(disk);
    // The failed server is stopped and the state saved, so no half-made mount remains recorded.
    if (!started) {
        (void)stop_server(disk, true);
        (void)save_or_report(*locked);
        return fail("Volume on " + id + " failed to mount: " + started.error());
    }
    if (!save_or_report(*locked)) return 1;
    std::cout << "Volume " << disk.name << " on " << id << " mounted\n";
    return 0;
}

int eject(const std::vector<std::string>& args) {
    if (args.size() != 2) return fail("usage: eject DEV");
    const auto faults = take_faults("eject", target_disk(args[1]));
    // Faults are acted on before the lock is taken again, so a hanging eject holds no lock.
    if (auto done = act_on(faults)) return *done;
    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), args[1]);
    if (!resolved) return fail("Could not find disk: " + args[1]);
    auto& disks = locked->state().disks;
    Disk& disk = *locked->state().find(resolved->number);
    // Accepts the whole disk or its volume alike, but only for a card fully attached.
    if (disk.phase != Phase::Attached) return fail("Could not find disk: " + args[1]);
    const std::string whole = disk.whole_device();
    if (mounted(disk)) {
        // When the volume cannot be unmounted, the card stays attached and the error is reported.
        if (auto stopped = stop_server(disk, false); !stopped) {
            (void)save_or_report(*locked);
            return fail("Disk " + identifier(whole) + " couldn't be ejected: " + stopped.error());
        }
    }
    remove_links(disk);
    // A StayListed fault keeps the record, and its faults, as Ejected, so list goes on showing the
    // disk.
    if (find_kind(faults, FaultKind::StayListed)) {
        disk.phase = Phase::Ejected;
    } else {
        const int number = disk.number;
        // Without that fault, the card's record and every fault recorded for it go.
        std::erase_if(disks, [&](const Disk& d) { return d.number == number; });
        std::erase_if(locked->state().faults, [&](const Fault& f) { return f.disk == number; });
    }
    if (!save_or_report(*locked)) return 1;
    std::cout << "Disk " << whole << " ejected\n";
    return 0;
}

int attach(const std::vector<std::string>& args) {
    std::optional<std::string> image;
    std::string name = "NO NAME";
    bool fixed = false, whole_disk = false;
    // The process that ran the tool owns the card unless --owner names another. reset tears the
    // card down once its owner is gone.
    pid_t owner = ::getppid();
    std::string die_after;  // for tests of a killed attach: "record", "links" or "server"
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--name" && i + 1 < args.size()) name = args[++i];
        else if (args[i] == "--fixed") fixed = true;
        else if (args[i] == "--whole-disk") whole_disk = true;
        else if (args[i] == "--owner" && i + 1 < args.size()) owner = static_cast<pid_t>(std::atoi(args[++i].c_str()));
        else if (args[i] == "--die-after" && i + 1 < args.size()) die_after = args[++i];
        else if (!image && !args[i].starts_with("--")) image = args[i];
        else return fail("usage: attach IMAGE [--name N] [--fixed] [--whole-disk] [--owner PID]");
    }
    if (!image) return fail("usage: attach IMAGE [--name N] [--fixed] [--whole-disk] [--owner PID]");
    // The name becomes a folder name under the volumes folder, so path separators and dot names
    // are refused.
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return fail("a volume name is one folder name: no \"/\", \".\" or \"..\"");
    const std::string path = canonical(*image);
    // The image is read before locking, so a file that is not a usable image is refused without
    // touching the state.
    if (auto facts = volume_of(path); !facts) return fail(facts.error());

    auto locked = lock_or_report();
    if (!locked) return 1;
    State& state = locked->state();
    // Images are matched by canonical path. An Ejected record does not block attaching the same
    // image again.
    for (const auto& disk : state.disks)
        if (disk.image == path && disk.phase != Phase::Ejected)
            return fail(path + " is attached already as " + disk.whole_device());
    // Test runs in mount namespaces of their own keep states of their own but
    // share /dev: making the whole disk's link claims its number for everyone.
    int number = first_disk;
    // Takes the lowest number this state does not use whose /dev link can be made. EEXIST means
    // another state already claimed it. A leftover slice link makes the loop drop its claim and go
    // on. For example, with disk4 recorded and /dev/disk5 already present, the card becomes disk6.
    for (;; ++number) {
        Disk probe;
        probe.number = number;
        if (state.find(number) != nullptr) continue;
        if (::symlink(path.c_str(), probe.whole_device().c_str()) != 0) {
            if (errno == EEXIST) continue;
            return fail("cannot link " + probe.whole_device() + ": " + tessal_platform::os_error_text(errno));
        }
        struct stat st{};
        if (::lstat(probe.volume_device().c_str(), &st) != 0) break;
        ::unlink(probe.whole_device().c_str());  // a slice left over from a card taken out uncleanly
    }
    Disk disk;
    disk.number = number;
    disk.image = path;
    disk.name = name;
    disk.fixed = fixed;
    disk.whole_disk = whole_disk;
    // Recorded before anything is made, so that a reset can undo a killed attach.
    disk.mount_point = free_mount_point(name);
    disk.made_folder = true;
    disk.attacher = identify(::getpid());
    disk.owner = identify(owner);
    state.disks.push_back(disk);
    if (!save_or_report(*locked)) return 1;
    // Kills this run with SIGKILL at the named step, so tests can check that reset undoes each
    // partial attach.
    auto die = [&](const char* step) {
        if (die_after == step) ::kill(::getpid(), SIGKILL);
    };
    die("record");

    // Tears down whatever was made, drops the record and saves, so a failed attach leaves no
    // trace.
    auto undo = [&](const std::string& why) {
        tear_down(disk);
        std::erase_if(state.disks, [&](const Disk& d) { return d.number == number; });
        (void)save_or_report(*locked);
        return fail(why);
    };
    if (auto links = make_links(disk); !links) return undo(links.error());
    die("links");
    auto ready = ready_to_mount(disk);
    if (!ready) return undo(ready.error());
    if (*ready) {
        if (auto started = start_server(disk); !started) return undo(started.error());
        die("server");
    } else {
        // Attached as a disk whose volume is not mounted; info says why.
        disk.mount_point.clear();
        disk.made_folder = false;
        // The card is attached unmounted, and the reason is printed on stderr.
        std::cerr << disk.check << "\n";
    }
    // The helpers above changed the local copy. Writing it back over the stored record keeps their
    // changes, such as the server's process.
    disk.phase = Phase::Attached;
    *state.find(number) = disk;
    if (!save_or_report(*locked)) return 1;
    // Three tab-separated fields: the disk identifier, the volume device and the mount point. The
    // mount point is empty when the card was not mounted.
    std::cout << identifier(disk.whole_device()) << "\t" << disk.volume_device() << "\t" << disk.mount_point << "\n";
    return 0;
}

// Drops a disk's record together with every fault recorded for it.
void forget(State& state, int number) {
    std::erase_if(state.disks, [&](const Disk& d) { return d.number == number; });
    std::erase_if(state.faults, [&](const Fault& f) { return f.disk == number; });
}

int detach(const std::vector<std::string>& args) {
    if (args.size() != 2) return fail("usage: detach TARGET");
    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), args[1]);
    if (!resolved) return fail("Could not find disk: " + args[1]);
    // Tears down in whatever phase the card is in, and counts no faults.
    tear_down(*locked->state().find(resolved->number));
    forget(locked->state(), resolved->number);
    return save_or_report(*locked) ? 0 : 1;
}

int yank(const std::vector<std::string>& args) {
    if (args.size() != 2) return fail("usage: yank TARGET");
    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), args[1]);
    if (!resolved) return fail("Could not find disk: " + args[1]);
    Disk& disk = *locked->state().find(resolved->number);
    // Only the server process is killed. The record and mount point stay, so the card still looks
    // attached with its volume gone.
    if (disk.daemon) {
        kill_process(*disk.daemon);
        wait_gone(*disk.daemon, 10000);
        disk.daemon.reset();
    }
    return save_or_report(*locked) ? 0 : 1;
}

int fault(const std::vector<std::string>& args) {
    static const char* const usage = "usage: fault VERB TARGET KIND [ARG] [--from N] [--caller PID]";
    std::vector<std::string> words;
    std::uint32_t from = 1;
    pid_t caller = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The options may come anywhere. A value that is not a number reads as 0, and for --from
        // that is refused below.
        if (args[i] == "--from" && i + 1 < args.size()) from = static_cast<std::uint32_t>(std::atol(args[++i].c_str()));
        else if (args[i] == "--caller" && i + 1 < args.size()) caller = static_cast<pid_t>(std::atol(args[++i].c_str()));
        else words.push_back(args[i]);
    }
    if (words.size() < 3 || from == 0) return fail(usage);
    const std::string& verb = words[0];
    if (verb != "info" && verb != "list" && verb != "unmount" && verb != "mount" && verb != "eject")
        return fail("no such verb: " + verb);
    static const std::vector<std::pair<std::string, FaultKind>> kinds = {
        {"hang", FaultKind::Hang},   {"fail", FaultKind::Fail},   {"print", FaultKind::Print},
        {"uuid", FaultKind::Uuid},   {"clone", FaultKind::Clone}, {"unidentified", FaultKind::Unidentified},
        {"stay-listed", FaultKind::StayListed}};
    const std::string& kind_word = words[2];
    std::optional<FaultKind> kind;
    for (const auto& [word, k] : kinds)
        if (word == kind_word) kind = k;
    // "none" only clears the verb's fault for that disk, without adding one.
    if (!kind && kind_word != "none") return fail("no such fault: " + kind_word);
    const bool needs_argument = kind == FaultKind::Fail || kind == FaultKind::Print || kind == FaultKind::Uuid;
    if (words.size() != (needs_argument ? 4u : 3u)) return fail(usage);

    auto locked = lock_or_report();
    if (!locked) return 1;
    auto resolved = resolve(locked->state(), words[1]);
    if (!resolved) return fail("Could not find disk: " + words[1]);
    const int disk = resolved->number;
    auto& faults = locked->state().faults;
    // At most one fault is kept per verb and disk: a new one replaces the old one.
    std::erase_if(faults, [&](const Fault& f) { return f.verb == verb && f.disk == disk; });
    if (kind) {
        Fault f;
        f.verb = verb;
        f.disk = disk;
        f.from = from;
        f.caller = caller;
        f.kind = *kind;
        if (needs_argument) f.argument = words[3];
        // Made canonical now so the file is found whatever folder the later run starts in.
        if (f.kind == FaultKind::Print) f.argument = canonical(f.argument);
        faults.push_back(std::move(f));
    }
    return save_or_report(*locked) ? 0 : 1;
}

int reset(const std::vector<std::string>& args) {
    const bool all = args.size() == 2 && args[1] == "--all";
    if (args.size() > 2 || (args.size() == 2 && !all)) return fail("usage: reset [--all]");
    auto locked = lock_or_report();
    if (!locked) return 1;
    State& state = locked->state();
    std::vector<int> stale;
    for (const auto& disk : state.disks) {
        // A card still Attaching is stale when its attaching run has gone. A card in any phase is
        // stale when its owner has gone or was never identified.
        const bool attach_died = disk.phase == Phase::Attaching && (!disk.attacher || !alive(*disk.attacher));
        const bool owner_died = !disk.owner || !alive(*disk.owner);
        if (all || attach_died || owner_died) stale.push_back(disk.number);
    }
    for (int number : stale) {
        tear_down(*state.find(number));
        forget(state, number);
    }
    // Faults for disks that are no longer recorded go too. With --all, every fault goes.
    std::erase_if(state.faults, [&](const Fault& f) { return all || !state.find(f.disk); });
    return save_or_report(*locked) ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    // args[0] is the verb itself, not the program's name.
    if (args.empty()) return fail("usage: tessal-diskutil VERB ...");
    const std::string& verb = args[0];
    if (verb == "info") return info(args);
    if (verb == "list") return list(args);
    if (verb == "unmount") return unmount(args);
    if (verb == "mount") return mount(args);
    if (verb == "eject") return eject(args);
    if (verb == "attach") return attach(args);
    if (verb == "detach") return detach(args);
    if (verb == "yank") return yank(args);
    if (verb == "fault") return fault(args);
    if (verb == "reset") return reset(args);
    return fail("tessal-diskutil: unknown verb " + verb);
}

}  // namespace tessal_diskutil
