#pragma once
// The write domain's view of what lies outside the process: where the write
// records lie on the Mac, which mounted card a volume key or a plan means,
// how a text meant for the musician is cleared of the host's paths, and the
// hooks through which a running publication reports how far it has got.
// Every call reads the environment and the mounted volumes afresh.
#include "card/journal/store.hpp"
#include "card/plan/types.hpp"
#include "card/publish/engine.hpp"
#include "card/volume/probe.hpp"
#include "host/text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tessal_host::protocol::write::world {

using tessal_card::volume::probe::Volume;

inline constexpr std::string_view card_writes_variable = "TESSAL_CARD_WRITES";

// The write records of this process: the journal store on `journals` and the
// folder `renders`, both directly beneath TESSAL_CARD_WRITES.
struct Folders {
    tessal_card::journal::store::JournalStore journals;
    std::filesystem::path renders;
};

// TESSAL_CARD_WRITES is unset, empty, relative or reaches the volumes folder,
// or a folder beneath it cannot be made or opened.
struct NoFolder {
    bool operator==(const NoFolder&) const = default;
};
// The volumes could not be listed, or none of them is the card asked for.
struct NoCard {
    bool operator==(const NoCard&) const = default;
};

// Makes `renders` and `journals` (with missing parents) and opens the journal
// store; nothing is kept for the next call.
std::expected<Folders, NoFolder> folders();

// The mounted card volumes in listing order (20 seconds in all).
std::expected<std::vector<Volume>, NoCard> listed();
// The first listed volume whose volume key is `key`, byte for byte.
std::expected<Volume, NoCard> by_key(std::string_view key);
// The first listed volume with the plan's Volume UUID and media size.
std::expected<Volume, NoCard> of_plan(const tessal_card::plan::types::WritePlan& plan);

// `text` for the musician: the card's mount path (when given) becomes its
// label, every other path of the Mac becomes the words for what it is (the
// write records, the snapshots, or "a file on this Mac"), device names stay;
// then printable ASCII, at most 256 characters.
text::Detail words(std::string_view text, std::string_view mount_path, std::string_view label);

// The hooks of one run of the publish engine: each target read back moves
// the job's progress on by one. They never stop a run.
class RunHooks final : public tessal_card::publish::engine::Hooks {
public:
    explicit RunHooks(std::function<void(std::uint32_t)> progress) : progress_(std::move(progress)) {}
    bool at(const tessal_card::publish::engine::StopPoint& point) override;
    std::uint32_t count() const { return count_; }

private:
    std::function<void(std::uint32_t)> progress_;
    std::uint32_t count_ = 0;
};

}  // namespace tessal_host::protocol::write::world
