#pragma once
// The only code that changes what a Morphagene card holds. It puts each file
// of one write plan into the card's root so that an interruption at any
// instant (a crash, a pulled card, a killed process) leaves a card that the
// plan's journal can name and a later run can finish:
//
// - every new file is written whole under a temporary name, forced to the
//   medium, compared with the plan, and only then renamed to its final name;
// - every step that changes the card is preceded or followed by a journal
//   record forced to this computer's disk before the card is touched again;
// - every final file is read back from the medium and compared with the plan.
//
// `publish` runs a plan for the first time (run 1); `resume` continues one
// whose earlier run stopped, from what reconciliation finds on the card. Both
// admit the plan against the mounted card and hand it to the same step
// machine, `Run::go`, which reports each of its seventeen steps to `Hooks`.
#include "card/journal/store.hpp"
#include "card/plan/types.hpp"
#include "card/publish/medium.hpp"
#include "card/reconcile/outcome.hpp"
#include "card/volume/probe.hpp"
#include "platform/io_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_card::publish::engine {

using journal::record::Changed;
using journal::record::UntouchedChange;
using journal::store::Journal;
using journal::store::JournalError;
using journal::store::JournalStore;
using plan::slot::Target;
using plan::slot::Token;
using plan::types::WritePlan;
using reconcile::outcome::Reconciliation;
using reconcile::outcome::State;
using tessal_store::snapshots::Sha256;

// The points at which a run consults its hooks, in the order they come.
enum class Step : std::uint8_t {
    RunRecorded,           // once: `run` appended
    PreconditionRecorded,  // once: the card compared with the plan, `precondition` appended
    StagingRecorded,       // per target from here on: `staging` appended
    TempWritten,           // the temporary created and every byte copied into it
    TempFlushed,           // the temporary forced to the medium
    StagedRecorded,        // its bytes compared with the plan, `staged` appended
    SidecarRemoved,        // the temporary's "._" sidecar removed if one was there
    CleanFlushed,          // the root folder forced to the medium
    CleanedRecorded,       // `cleaned` appended
    PublishingRecorded,    // `publishing` appended
    Renamed,               // the rename to the final name returned
    PublishedRecorded,     // `published` appended
    RootFlushed,           // the root folder forced to the medium
    FlushedRecorded,       // `flushed` appended
    ReadBack,              // the final file read back from the medium and hashed
    ReadBackRecorded,      // `read_back` appended
    WrittenRecorded,       // once: `written` appended
};
inline constexpr std::size_t step_count = 17;

// "RunRecorded", ..., "WrittenRecorded": a step is shown by its name.
std::string_view name(Step step);

// Where a run stands.
struct StopPoint {
    std::uint32_t run = 0;
    Step step = Step::RunRecorded;
    std::optional<Target> target;  // none at the three once-only steps
    bool operator==(const StopPoint&) const = default;
};

// The observer of a run, told of every step on the run's thread as soon as
// it is done. Answering true ends the run there, as it stands.
class Hooks {
public:
    virtual ~Hooks() = default;
    virtual bool at(const StopPoint& point) = 0;
};

class NoHooks final : public Hooks {
public:
    bool at(const StopPoint&) override { return false; }
};

// What a finished run returns.
struct WriteReceipt {
    Sha256 plan;  // the plan's identifier
    std::uint32_t run = 0;
    // Each target that read back with the plan's bytes, with those bytes'
    // SHA-256, in the order of publication.
    std::vector<std::pair<Target, Sha256>> files;
    // The "._" sidecars of temporaries that were removed: those a resumption
    // removed before its run, then those of this run's own temporaries.
    std::vector<std::string> sidecars_removed;
    // "._" + a final file's name, when such an entry was beside it after its
    // read-back; never removed.
    std::vector<std::string> sidecars_found;
};

namespace error {
struct PlanForm {};
struct Unconsented { std::vector<Target> targets; };
struct Inspection { volume::probe::VolumeError error; };
struct NotDirect { std::string why; };
struct OtherCard {
    std::string uuid;
    std::uint64_t media_bytes = 0;
};
struct JournalFailed { JournalError error; };
struct StartedBefore {};
struct NeverStarted {};
struct TempNameTaken {
    Target target;
    std::string temp;
};
struct CardChanged {
    std::vector<Changed> changed;
    std::vector<UntouchedChange> untouched;
};
struct SourceDiffers { Target target; };
struct Appeared { Target target; };
struct ReadBackDiffers {
    Target target;
    std::optional<Sha256> found;  // none: the file was gone
};
struct CannotContinue { Reconciliation reconciliation; };
struct Io {
    tessal_platform::IoError error;
    StopPoint at;
};
struct Interrupted { StopPoint at; };
}  // namespace error

// Why a publication or a resumption ended without a receipt.
struct PublishError {
    std::variant<error::PlanForm, error::Unconsented, error::Inspection, error::NotDirect, error::OtherCard,
                 error::JournalFailed, error::StartedBefore, error::NeverStarted, error::TempNameTaken,
                 error::CardChanged, error::SourceDiffers, error::Appeared, error::ReadBackDiffers,
                 error::CannotContinue, error::Io, error::Interrupted>
        value;

    // What the musician is shown and what a `stopped` record keeps.
    std::string text() const;
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
};

// A card the plan may be written on: its root open, and the volume as
// inspected.
struct Admitted {
    medium::CardRoot root;
    volume::probe::Volume volume;
};

// How long the disk tool may take to describe the card at admission.
inline constexpr std::chrono::seconds inspection_deadline{15};

// Every check that must pass before anything is written or journalled: the
// plan's form and agreement, the journals folder off the card, the volume a
// FAT32 card served in user space, writable, and the plan's card.
std::expected<Admitted, PublishError> admit(std::string_view mount_path, const WritePlan& plan,
                                            const JournalStore& store);

// Publishes a plan that was never started, as run 1.
std::expected<WriteReceipt, PublishError> publish(std::string_view mount_path, const WritePlan& plan,
                                                  const JournalStore& store, Hooks& hooks);

// Continues a plan whose journal exists, as its next run.
std::expected<WriteReceipt, PublishError> resume(std::string_view mount_path, const WritePlan& plan,
                                                 const JournalStore& store, Hooks& hooks);

// What each planned file holds as a run starts. A target missing from the
// list is not compared beforehand and counts as holding its old bytes.
using TargetStates = std::vector<std::pair<Target, State>>;

// The temporary's name of a target in a run: "tessal-tmp-" followed by the
// slot's code, "-", the token and ".wav", or "options-", the token and ".txt".
std::string temp_name(Target target, const Token& token);

namespace detail {
// Whether another non-empty file of the root reports the same file serial as
// the non-empty file `name`: the two then share one cluster chain, and
// removing either would damage the other. Names compare ASCII
// case-insensitively.
std::expected<bool, medium::MediumError> shares_clusters(const medium::CardRoot& root, std::string_view name);
}  // namespace detail

// One run of the step machine over one plan. It owns the card's root and the
// plan's journal until it ends.
class Run {
public:
    // Draws the run's token; changes nothing on the card.
    static std::expected<Run, PublishError> make(medium::CardRoot root, const WritePlan& plan, Journal journal,
                                                 std::uint32_t run, Hooks& hooks,
                                                 std::vector<std::string> sidecars_removed);

    const Token& token() const { return token_; }

    // Carries every target through the steps its state allows. Whatever
    // happens, the root and the journal are closed when it returns.
    std::expected<WriteReceipt, PublishError> go(TargetStates states) &&;

private:
    Run(medium::CardRoot root, const WritePlan& plan, Journal journal, std::uint32_t run, Hooks& hooks, Token token,
        WriteReceipt receipt);

    std::expected<WriteReceipt, PublishError> steps(const TargetStates& states);
    std::expected<void, PublishError> reached(Step step, std::optional<Target> target);
    std::expected<void, PublishError> record(const journal::record::Record& record);
    PublishError stop(PublishError error);
    PublishError io(const medium::MediumError& error, Step step, std::optional<Target> target) const;

    std::expected<void, PublishError> precondition(const TargetStates& states);
    std::expected<std::string, PublishError> stage(const plan::types::TargetPlan& target);
    std::expected<std::pair<std::uint64_t, Sha256>, PublishError> copy_into(int file,
                                                                            const plan::types::TargetPlan& target);
    std::expected<void, PublishError> discard(Target target, const std::string& temp);
    std::expected<plan::types::Expected, PublishError> found(Target target);
    PublishError changed_before_rename(Changed changed, const std::optional<std::string>& temp);
    std::expected<void, PublishError> publish_from(Target target, const std::string& temp, bool exclusive);
    std::expected<void, PublishError> read_back(const plan::types::TargetPlan& target);

    medium::CardRoot root_;
    const WritePlan* plan_;
    Journal journal_;
    std::uint32_t run_;
    Hooks* hooks_;
    Token token_;
    WriteReceipt receipt_;
};

}  // namespace tessal_card::publish::engine
