#pragma once
// Exporting a card set's revision to a new folder of slot files on this
// computer, as a background job: the checks that start it, the job's body
// (the folder's name, the slot jobs, the export key and receipt identity),
// and how the folder export's outcome becomes the answer.
#include "host/protocol/cardset/wire_export.hpp"
#include "host/protocol/cardset/world.hpp"
#include "render/export/steps.hpp"
#include "store/card_sets/set.hpp"
#include "store/projects/model.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace tessal_host::protocol::cardset::exporting {

inline constexpr std::string_view too_many = "The export folder already holds too many folders of that name.";

// 64 lowercase hexadecimal digits.
std::string hex(const std::array<std::uint8_t, 32>& digest);

// The folder's name for a set's name at a revision: every character that is
// not a letter or digit (in Unicode's sense), a space, "-" or "_" becomes
// "_"; spaces at the ends go; an empty result is "Card set"; then " r" and
// the revision.
std::string leaf_name(std::string_view set_name, std::uint64_t revision);

// Counts the slots rendered into the job's `done`.
class ProgressSteps final : public tessal_render::export_::Steps {
public:
    explicit ProgressSteps(protocol::jobs::Counter& counter) : counter_(counter) {}
    std::expected<void, tessal_platform::IoError> reached(const tessal_render::export_::Step& step,
                                                          const std::filesystem::path& path) override;

private:
    protocol::jobs::Counter& counter_;
};

// What a job takes with it.
struct Order {
    tessal_store::projects::Project project;
    tessal_store::card_sets::CardSet set;
    std::filesystem::path folder;  // the export folder the request named
    std::optional<card::act::Lease> lease;
};

// The job's body: attempts under the leaf name and its numbered names.
protocol::jobs::WorkEnd<wire::export_::Exported> run(Order& order, protocol::jobs::Counter& counter,
                                                     const std::atomic<bool>& cancel);

// What a job whose work aborts ends with.
wire::export_::Exported panicked();

}  // namespace tessal_host::protocol::cardset::exporting
