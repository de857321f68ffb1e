// Admission of a plan against the mounted card, its first publication, and
// the making of a run.
#include "card/publish/engine.hpp"

#include "platform/random.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tessal_card::publish::engine {

namespace {

// True only when `text` has exactly `length` characters and each is a digit or one of 'a' to 'f'.
// Uppercase hex fails, so "AB" with length 2 is refused while "ab" passes.
bool lowercase_hex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The one form of plan this build writes: its own format and schema, a card
// set's digest, and targets strictly in order, none twice.
bool writable_form(const WritePlan& plan) {
    if (plan.format != plan::types::plan_format || plan.schema != plan::types::plan_schema) return false;
    // The card set's digest is accepted only as 64 lowercase hex characters; any other length, or
    // any uppercase letter, makes the whole plan unwritable.
    if (!lowercase_hex(plan.card_set.digest, 64)) return false;
    // Each target must compare strictly below the next. This single pass rejects both disorder and
    // duplicates, because equal neighbours fail a strict comparison: targets A, A fail at i = 1. A
    // list of zero or one target passes without the loop running.
    for (std::size_t i = 1; i < plan.targets.size(); ++i)
        if (!(plan.targets[i - 1].target < plan.targets[i].target)) return false;
    return true;
}

}  // namespace

// A target with a slot gets a .wav temporary named by the slot's code. Any other target is written
// as the options text file. Run::make draws a new token on each call, so runs made separately for
// one plan get different temporary names.
std::string temp_name(Target target, const Token& token) {
    if (const auto slot = target.slot()) return fmt::format("tessal-tmp-{}-{}.wav", slot->code(), token.text());
    return fmt::format("tessal-tmp-options-{}.txt", token.text());
}

std::expected<Admitted, PublishError> admit(std::string_view mount_path, const WritePlan& plan,
                                            const JournalStore& store) {
    // The checks that need only the plan come first, so a malformed or unconsented plan is refused
    // before the journals location or the volume is examined.
    if (!writable_form(plan)) return std::unexpected(PublishError{error::PlanForm{}});
    if (auto unconsented = plan.unconsented(); !unconsented.empty())
        return std::unexpected(PublishError{error::Unconsented{std::move(unconsented)}});
    // A failure to place the journals off the card is reported as a journal failure, not as a
    // refusal of the volume.
    if (auto off = store.ensure_off(std::string(mount_path)); !off)
        return std::unexpected(PublishError{error::JournalFailed{off.error()}});

    auto volume = volume::probe::inspect(std::string(mount_path), inspection_deadline);
    if (!volume) return std::unexpected(PublishError{error::Inspection{volume.error()}});
    const auto& classification = volume->classification;
    // A refusal from classification supplies its own explanation as the NotDirect reason. The
    // FSKit, read-only and identity checks are reached only when classification gave no refusal.
    if (const auto* refusal = std::get_if<volume::classify::Refusal>(&classification.verdict))
        return std::unexpected(PublishError{error::NotDirect{refusal->explanation()}});
    if (!classification.fskit)
        return std::unexpected(PublishError{error::NotDirect{"the volume is not mounted through FSKit"}});
    if (volume->read_only) return std::unexpected(PublishError{error::NotDirect{"the volume is mounted read-only"}});
    // Both the UUID and the media size must match the plan. The error carries the mounted card's
    // values, not the plan's.
    if (volume->uuid != plan.volume.uuid || volume->media_bytes != plan.volume.media_bytes)
        return std::unexpected(PublishError{error::OtherCard{volume->uuid, volume->media_bytes}});

    auto root = medium::CardRoot::open(volume->mount_path);
    if (!root) {
        const auto& e = root.error();
        // A nonzero code becomes an errno-based IoError. With code 0 the medium's message is kept
        // under IoKind::Other. The StopPoint is the default one (run 0, RunRecorded, no target)
        // because no run exists yet.
        auto io = e.code != 0 ? tessal_platform::IoError::from_errno(e.code)
                              : tessal_platform::IoError{tessal_platform::IoKind::Other, e.message};
        return std::unexpected(PublishError{error::Io{std::move(io), StopPoint{}}});
    }
    return Admitted{std::move(*root), std::move(*volume)};
}

std::expected<WriteReceipt, PublishError> publish(std::string_view mount_path, const WritePlan& plan,
                                                  const JournalStore& store, Hooks& hooks) {
    auto admitted = admit(mount_path, plan, store);
    if (!admitted) return std::unexpected(admitted.error());
    auto journal = store.create(plan);
    if (!journal) {
        // The store reporting Exists means this plan already has a journal. A first publication is
        // then refused with StartedBefore rather than reusing that journal.
        if (journal.error().as<journal::store::error::Exists>())
            return std::unexpected(PublishError{error::StartedBefore{}});
        return std::unexpected(PublishError{error::JournalFailed{journal.error()}});
    }
    TargetStates states;
    // On a first run every planned target is listed as holding its old bytes, since no
    // reconciliation has looked at the card.
    for (const auto& target : plan.targets) states.emplace_back(target.target, reconcile::outcome::state::Old{});
    // Run number 1 and an empty list of removed sidecars mark this as a first publication rather
    // than a resumption.
    auto run = Run::make(std::move(admitted->root), plan, std::move(*journal), 1, hooks, {});
    if (!run) return std::unexpected(run.error());
    // go is rvalue-qualified, so the Run is moved out of the expected and consumed by the call.
    return std::move(*run).go(std::move(states));
}

// plan_ and hooks_ keep only addresses, so the plan and the hooks passed in must outlive the Run.
Run::Run(medium::CardRoot root, const WritePlan& plan, Journal journal, std::uint32_t run, Hooks& hooks, Token token,
         WriteReceipt receipt)
    : root_(std::move(root)),
      plan_(&plan),
      journal_(std::move(journal)),
      run_(run),
      hooks_(&hooks),
      token_(token),
      receipt_(std::move(receipt)) {}

std::expected<Run, PublishError> Run::make(medium::CardRoot root, const WritePlan& plan, Journal journal,
                                           std::uint32_t run, Hooks& hooks,
                                           std::vector<std::string> sidecars_removed) {
    // Six random bytes make the token. A failure to draw them is reported as an Io error stamped
    // with this run and RunRecorded, with no target.
    std::array<std::uint8_t, 6> bytes{};
    if (auto drawn = tessal_platform::fill_random(bytes); !drawn)
        return std::unexpected(PublishError{
            error::Io{tessal_platform::IoError::from_errno(drawn.error().code), StopPoint{run, Step::RunRecorded, {}}}});
    auto id = plan.id();
    // A plan whose identifier cannot be computed is refused as PlanForm, the same error admit
    // gives for a malformed plan.
    if (!id) return std::unexpected(PublishError{error::PlanForm{}});
    WriteReceipt receipt;
    receipt.plan = *id;
    receipt.run = run;
    receipt.sidecars_removed = std::move(sidecars_removed);
    // The receipt starts with the plan's identifier, the run number and any sidecars removed
    // earlier. Its files and sidecars_found lists start empty.
    return Run(std::move(root), plan, std::move(journal), run, hooks, Token::from_bytes(bytes), std::move(receipt));
}

}  // namespace tessal_card::publish::engine
