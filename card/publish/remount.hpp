#pragma once
// After a plan's files are written and read back, the stronger proof: the
// card is unmounted, mounted again read-only, found and identified, every
// planned file is read back through the new mount, and the verdict goes into
// the plan's journal. And, when the musician asks, the card's whole disk is
// ejected, but only once the device acted on is surely the card and the only
// attached volume carrying its identity; afterwards the card is looked for
// again and the journal says whether it is really gone.
//
// Every change to the mount state is made by the disk tool; nothing here
// changes a file on the card.
#include "card/journal/store.hpp"
#include "card/plan/types.hpp"
#include "card/publish/medium.hpp"
#include "card/volume/probe.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::publish::remount {

using journal::store::JournalError;
using journal::store::JournalStore;
using plan::slot::Target;
using plan::types::WritePlan;

// The kinds of disk-tool act.
enum class DiskAct : std::uint8_t { Unmount = 0, MountReadOnly = 1, Eject = 2 };

// An observer of the acts, told when an act begins, when its identity checks
// have passed, and when the disk tool has acted.
class ActHooks {
public:
    virtual ~ActHooks() = default;
    virtual void identified(DiskAct act) = 0;
    virtual void confirmed(DiskAct) {}
    virtual void acted(DiskAct) {}
};

class NoActHooks final : public ActHooks {
public:
    void identified(DiskAct) override {}
};

// A card mounted again read-only, with the planned files that did not read
// back as planned.
struct Remounted {
    std::string mount_path;
    std::vector<Target> mismatched;  // in plan order
    bool verified = false;           // exactly when nothing mismatched
};

namespace error {
struct Inspection { volume::probe::VolumeError error; };
struct Refused { std::string why; };
struct Unmount { std::string why; };
struct MountReadOnly { std::string why; };
struct NotEjected { std::string why; };
struct EjectedBut { std::string why; };
struct Reading { medium::MediumError error; };
struct Journaling { JournalError error; };
struct Unsupported {};
}  // namespace error

struct RemountError {
    std::variant<error::Inspection, error::Refused, error::Unmount, error::MountReadOnly, error::NotEjected,
                 error::EjectedBut, error::Reading, error::Journaling, error::Unsupported>
        value;

    std::string text() const;
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

// Unmounts the card at `mount_path`, mounts it again read-only, reads every
// planned file back and records the verdict. The read-only mount stays.
std::expected<Remounted, RemountError> verify_after_remount_with(std::string_view mount_path, const WritePlan& plan,
                                                                 const JournalStore& store, ActHooks& hooks);

// Ejects the card's whole disk; its path, such as /dev/disk4.
std::expected<std::string, RemountError> eject_with(std::string_view mount_path, const WritePlan& plan,
                                                    const JournalStore& store, ActHooks& hooks);

// /dev/diskN for a partition device /dev/diskNsM; none for anything else.
std::optional<std::string> whole_disk_of(std::string_view device);

}  // namespace tessal_card::publish::remount
