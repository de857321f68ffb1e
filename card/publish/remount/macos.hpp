#pragma once
// The disk-tool half of remounting and ejecting: identifying the mounted
// card, acting on it through the disk tool once no doubt is left about which
// device is the card, finding a remounted card, and running the tool itself
// under hard bounds on time and output.
#include "card/journal/record.hpp"
#include "card/publish/carriers.hpp"
#include "card/publish/remount.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_card::publish::remount::macos {

// The mounted card as identified: its canonical mount path and its device.
struct Identified {
    std::string mount_path;
    std::string device;  // such as /dev/disk4s1
};

std::expected<Identified, RemountError> identify(std::string_view mount_path, const WritePlan& plan);

// Unmounts, mounts read-only (at `mount_point` when given) or ejects, once
// the card's only carrier is `device` and the tool confirms it is the card.
std::expected<void, RemountError> act(DiskAct kind, const WritePlan& plan, const std::string& device,
                                      const std::optional<std::string>& mount_point, ActHooks& hooks);

// The mount path under /Volumes where `device` is mounted.
std::expected<std::string, RemountError> find_mount(const std::string& device);

// The device's Volume UUID as the information query reports it; none on any
// failure or when the answer is about another device.
std::optional<std::string> probed_uuid(const std::string& device);

// Appends one record to the plan's journal, reopened for it.
std::expected<void, RemountError> record(const JournalStore& store, const WritePlan& plan,
                                         const journal::record::Record& record);

// The carriers of the plan's card: at most 6 listings, 400 ms apart.
carriers::Answer carriers(const WritePlan& plan, const std::optional<std::string>& identified);

// One run of the disk tool: whether it exited 0, and what it printed (its
// standard output, and when it failed, what it wrote on its error output).
struct ToolExit {
    bool succeeded = false;
    std::string text;
    bool operator==(const ToolExit&) const = default;
};
// A run that could not be made or finished: the message says why.
using ToolRun = std::expected<ToolExit, std::string>;

inline constexpr std::uint64_t act_output_limit = 65'536;
inline constexpr std::uint64_t listing_output_limit = 4'194'304;
inline constexpr std::size_t tool_error_limit = 4096;
inline constexpr std::chrono::seconds tool_deadline{60};
inline constexpr std::chrono::milliseconds tool_poll{20};

// The disk tool the build names, with these arguments (the first is the
// verb that names the run in messages), allowed `output_limit` bytes.
ToolRun run_diskutil(const std::vector<std::string>& args, std::uint64_t output_limit);
// The same with another program and deadline.
ToolRun run_diskutil_with(const std::string& program, const std::vector<std::string>& args,
                          std::uint64_t output_limit, std::chrono::milliseconds deadline);

}  // namespace tessal_card::publish::remount::macos
