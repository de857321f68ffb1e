#pragma once
// The stand-in's record of its attached disks and injected faults. One file
// at a fixed path, read and replaced (by rename) only under an exclusive
// flock on a lock file beside it, so that any number of stand-ins, started
// by tests in parallel, see one consistent state.
#include "tools/diskutil/process.hpp"

#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessal_diskutil {

inline constexpr const char* state_folder = "/run/tessal-diskutil";

enum class Phase { Attaching, Attached, Ejected };

struct Disk {
    int number = 0;                 // /dev/disk<number>
    std::string image;              // the backing file
    std::string name;               // the volume name: never stored in the image
    bool fixed = false;             // not removable media
    bool whole_disk = false;        // the volume sits on the disk itself, without a slice
    std::string loop;               // exFAT only: the loop device behind the links
    std::string mount_point;        // empty when not mounted (planned while attaching)
    bool made_folder = false;       // the mount point was made by the stand-in
    bool read_only = false;
    std::optional<ProcessId> daemon;  // the FUSE server; none once it has ended or was yanked
    Phase phase = Phase::Attaching;
    std::optional<ProcessId> attacher;  // the stand-in run that attaches it
    std::optional<ProcessId> owner;     // the process the card belongs to
    // The last check of a volume found not cleanly unmounted: what was done,
    // in one sentence, and what the checker printed. Empty when none ran.
    std::string check;
    std::string check_output;

    std::string whole_device() const { return "/dev/disk" + std::to_string(number); }
    // The device of the volume: the slice, or the whole disk.
    std::string volume_device() const { return whole_disk ? whole_device() : whole_device() + "s1"; }
};

enum class FaultKind { Hang, Fail, Print, Uuid, Clone, Unidentified, StayListed };

struct Fault {
    std::string verb;      // info, list, unmount, mount, eject
    int disk = -1;         // the disk it concerns; -1 for every target
    std::uint32_t from = 1;  // applies from this matching call on (1 = the first)
    std::uint32_t calls = 0;
    pid_t caller = 0;      // only runs started by this process; 0 for every run
    FaultKind kind = FaultKind::Fail;
    std::string argument;  // the message, the file or the UUID
};

struct State {
    std::vector<Disk> disks;
    std::vector<Fault> faults;

    Disk* find(int number);
};

// The state held under its lock for as long as this object lives.
class Locked {
public:
    static std::expected<Locked, std::string> open();

    State& state() { return state_; }
    // Replaces the state file with the current state.
    std::expected<void, std::string> save();

private:
    Locked(tessal_platform::UniqueFd lock, State state) : lock_(std::move(lock)), state_(std::move(state)) {}
    tessal_platform::UniqueFd lock_;
    State state_;
};

// The JSON form of the state file, for tests.
std::string to_text(const State& state);
std::optional<State> from_text(const std::string& text);

}  // namespace tessal_diskutil
