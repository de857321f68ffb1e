// The names of the steps and the texts of a publication's failures.
#include "card/publish/engine.hpp"

#include "reel/overload.hpp"

#include <fmt/format.h>

#include <array>

namespace tessal_card::publish::engine {

namespace {

// Builds a list by applying name_of to each item and joining the results with ", ". An empty
// vector gives an empty string; items A and B give "A, B".
template <class T, class F>
std::string joined(const std::vector<T>& items, F&& name_of) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += name_of(item);
    }
    return out;
}

}  // namespace

std::string_view name(Step step) {
    // The Step value indexes this array directly, so entries must follow the enum's declaration
    // order. A new Step needs both a name here and a larger step_count, or the lookup would return
    // a wrong name or read past the array.
    static constexpr std::array<std::string_view, step_count> names = {
        "RunRecorded",     "PreconditionRecorded", "StagingRecorded",    "TempWritten",
        "TempFlushed",     "StagedRecorded",       "SidecarRemoved",     "CleanFlushed",
        "CleanedRecorded", "PublishingRecorded",   "Renamed",            "PublishedRecorded",
        "RootFlushed",     "FlushedRecorded",      "ReadBack",           "ReadBackRecorded",
        "WrittenRecorded",
    };
    return names[static_cast<std::size_t>(step)];
}

std::string PublishError::text() const {
    // std::visit needs a callable for every alternative of the variant, so each error kind added
    // to PublishError must also get a branch here.
    return std::visit(
        tessal_reel::Overload{
            [](const error::PlanForm&) -> std::string { return "the plan is not one this build writes"; },
            [](const error::Unconsented& e) {
                // Unconsented targets are listed by their file names in the order the plan's check
                // returned them.
                return fmt::format("the plan replaces files Tessal did not write, without agreement: {}",
                                   joined(e.targets, [](Target t) { return t.file_name(); }));
            },
            [](const error::Inspection& e) { return e.error.text(); },
            [](const error::NotDirect& e) { return fmt::format("Tessal does not write this volume directly: {}", e.why); },
            [](const error::OtherCard& e) {
                return fmt::format("the mounted card ({}, {} bytes) is not the plan's", e.uuid, e.media_bytes);
            },
            [](const error::JournalFailed& e) { return e.error.text(); },
            [](const error::StartedBefore&) -> std::string {
                return "this plan was started before; reconcile the card, then continue";
            },
            [](const error::NeverStarted&) -> std::string {
                return "this plan was never started; there is nothing to continue";
            },
            [](const error::TempNameTaken& e) {
                return fmt::format("another file already has the name Tessal chose for {}'s temp ({}); it is left alone",
                                   e.target.file_name(), e.temp);
            },
            [](const error::CardChanged& e) {
                // Changed targets are listed first by file name, then untouched entries by their
                // own names. The separating ", " is added only when both lists are non-empty, so
                // neither half leaves a stray comma.
                std::string names = joined(e.changed, [](const Changed& c) { return c.target.file_name(); });
                if (!names.empty() && !e.untouched.empty()) names += ", ";
                names += joined(e.untouched, [](const UntouchedChange& u) { return u.name; });
                return fmt::format("the card changed since the plan was made: {}", names);
            },
            [](const error::SourceDiffers& e) { return fmt::format("the source of {} changed", e.target.file_name()); },
            [](const error::Appeared& e) { return fmt::format("{} appeared on the card", e.target.file_name()); },
            [](const error::ReadBackDiffers& e) {
                return fmt::format("{} read back with other bytes", e.target.file_name());
            },
            [](const error::CannotContinue& e) {
                // The reconciliation's outcome supplies the reason, in the words
                // reconcile::outcome gives it.
                return fmt::format("the write cannot continue: {}", reconcile::outcome::words(e.reconciliation.outcome));
            },
            [](const error::Io& e) { return fmt::format("{}: {}", name(e.at.step), e.error.text()); },
            [](const error::Interrupted& e) { return fmt::format("interrupted at {}", name(e.at.step)); },
        },
        value);
}

}  // namespace tessal_card::publish::engine
