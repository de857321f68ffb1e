/*
 * Runs the write jobs on their job thread: prepare snapshots the card, renders the revision into
 * the renders folder, gathers journal and free-space facts into one shared `Inputs`, compiles a
 * plan with no slot agreed and holds it in the `WriteDomain`; publish and resume run the publish
 * engine and end through `finish` (verify after remount, snapshot again, report `Written`) or
 * `not_written`. Before each phase a job sets the domain's step, so `state_of` can report it, and
 * `counter.reach` or the engine's hooks mark progress. `prepare_reading` always frees renders
 * afterwards, sparing the one it just made.
 */
#include "host/protocol/write/jobs.hpp"

#include "card/publish/medium.hpp"
#include "card/publish/remount.hpp"
#include "card/snapshot/observer.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/returns/store.hpp"
#include "host/protocol/settings/card_file.hpp"
#include "host/protocol/write/pending.hpp"
#include "platform/sha256.hpp"
#include "render/export/file.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include <fmt/format.h>

namespace tessal_host::protocol::write::jobs {

namespace engine = tessal_card::publish::engine;
namespace remount = tessal_card::publish::remount;
namespace capture = tessal_card::snapshot::capture;
namespace refusal = wire::write_refusal;
namespace state = wire_jobs::write_state;
using wire::WriteStep;

namespace {

WriteState refused(wire::WriteRefusal reason) { return state::Refused{std::move(reason)}; }

std::uint32_t cap32(std::size_t n) { return wire::cap32(n); }

// Accepts exactly 64 lowercase hex digits; uppercase fails. An even position sets the high nibble
// and the odd one ORs in the low: "a3" gives 0xa0, then 0xa0 | 3 = 0xa3.
std::optional<Sha256> sha256_of_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Sha256 out;
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        out.bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out.bytes[i / 2] | v);
    }
    return out;
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock before the epoch gives 0 rather than wrapping the negative count.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The steps of a prepare that may end it refused; the render made, if any,
// is left in `made`.
WriteState prepare_steps(WriteDomain& domain, Order& order, Counter& counter,
                         std::optional<std::filesystem::path>& made) {
    // Progress runs 1 after the snapshot and 2 after the render; every step that refuses returns
    // at once, so later steps never run.
    const Volume& card = order.card;
    domain.set_step(WriteStep::reading_card);
    auto snapshotted = snapshot(card.mount_path, card.label, order.store);
    if (!snapshotted) return refused(refusal::Snapshot{snapshotted.error()});
    // Without read content there is no uuid, size or content digest to compile against, so the
    // prepare stops here.
    if (!snapshotted->receipt.content)
        return refused(refusal::Snapshot{
            text::Detail::lossy("the card could not be read completely, so no plan can be made")});
    const capture::Content& content = *snapshotted->receipt.content;

    counter.reach(1);
    domain.set_step(WriteStep::rendering);
    // The name depends only on the revision and the plan digest, so rendering the same revision
    // and plan again targets the same file.
    const std::filesystem::path destination = order.folders.renders / render_name(order.revision, *order.render_plan);
    auto provider = order.sources->provider();
    tessal_render::export_::Unobserved steps;
    auto exported = tessal_render::export_::file::export_reel_file_with_headroom(
        *order.render_plan, *provider, {order.revision.session, order.revision.reel, order.revision.revision},
        destination, tessal_render::output::CancelToken(), steps, false);
    if (!exported) return refused(refusal::Render{world::words(exported.error().text(), "", "")});
    // Set as soon as the export succeeds, before the digest check, so the cleanup after this
    // prepare spares the file even when a later step refuses.
    made = exported->path;
    const auto render_sha256 = sha256_of_hex(exported->sha256);
    // The exporter reports its digest as text; only 64 lowercase hex digits are accepted here.
    if (!render_sha256) return refused(refusal::Render{text::Detail::lossy("the render's digest is not a SHA-256")});

    counter.reach(2);
    domain.set_step(WriteStep::planning);
    auto writers = order.folders.journals.tessal_wrote_on(content.uuid, content.media_bytes);
    if (!writers) return refused(refusal::Failed{world::words(writers.error().text(), "", "")});
    auto space = tessal_card::publish::medium::space_of(card.mount_path);
    if (!space) return refused(refusal::Failed{world::words(space.error().text(), card.mount_path, card.label)});
    std::optional<std::string> settings_file;
    // Only a `File` result fills `settings_file`; any other answer leaves it empty.
    auto found = settings::card_file::in_snapshot(snapshotted->manifest, order.store.root);
    if (auto* file = std::get_if<settings::card_file::snapshot_file::File>(&found)) settings_file = std::move(file->bytes);

    auto inputs = std::make_shared<held::Inputs>();
    inputs->manifest = std::move(snapshotted->manifest);
    inputs->snapshot = snapshotted->receipt.id;
    inputs->uuid = content.uuid;
    inputs->media_bytes = content.media_bytes;
    inputs->content_digest = content.content_digest;
    inputs->settings_file = std::move(settings_file);
    inputs->cluster_bytes = space->block_bytes;
    inputs->free_bytes = space->free_bytes;
    inputs->writers = std::move(writers->slots);
    inputs->unread_records = cap32(writers->unreadable.size());
    inputs->render = exported->path;
    inputs->render_bytes = exported->bytes;
    inputs->render_sha256 = *render_sha256;
    inputs->slot = order.one_slot.slot;
    // The reel number goes in as its decimal text.
    inputs->reel_revision = {std::to_string(order.revision.reel), order.revision.revision, exported->plan_digest};
    inputs->card = text::Detail::lossy(card.label);
    inputs->volume_key = *text::Digest::make(order.volume_key);
    inputs->revision = order.revision;

    // Compiled with no slot agreed; the slots that would need agreement show up in the review.
    auto compiled = inputs->compile(order.one_slot, {});
    if (!compiled) return refused(std::move(compiled.error()));
    // `inputs` moves into the held plan, whose shared pointer keeps the render needed while the
    // plan is held; a plan of the same identifier is replaced.
    auto kept = domain.keep(held::Held{std::move(compiled->first), order.one_slot, std::move(inputs), compiled->second});
    return state::Planned{kept->review()};
}

std::string label_of(const Volume& card) { return card.label; }

}  // namespace

// The first 8 bytes of the plan digest give the 16 hex digits; session 1, reel 2, revision 3 gives
// "s1-r2-v3-" followed by those digits and ".wav".
std::string render_name(const reel::wire::RevisionRef& revision, const tessal_reel::RenderPlan& plan) {
    const auto& digest = plan.plan_digest();
    return fmt::format("s{}-r{}-v{}-{}.wav", revision.session, revision.reel, revision.revision,
                       tessal_platform::to_hex(std::span<const std::uint8_t>(digest.data(), 8)));
}

WriteState prepare_reading(WriteDomain& domain, Order& order, Counter& counter) {
    std::optional<std::filesystem::path> made;
    WriteState final_state = prepare_steps(domain, order, counter, made);
    // Runs whatever `prepare_steps` answered, refusals included.
    domain.free_renders(order.folders, made);
    return final_state;
}

// Captures within the card limits, loads the stored manifest back and records it for the settings
// memory; a capture or load failure is put into words with the mount path and label.
std::expected<Snapshotted, text::Detail> snapshot(std::string_view mount_path, std::string_view label,
                                                 const tessal_store::snapshots::SnapshotStore& store) {
    capture::CaptureOptions options;
    options.limits = tessal_card::inventory::CARD_LIMITS;
    options.taken_at_unix_ms = now_ms();
    tessal_card::snapshot::observer::Quiet quiet;
    auto receipt = capture::capture_observed(mount_path, store, options, quiet);
    if (!receipt) return std::unexpected(world::words(receipt.error().text(), mount_path, label));
    auto manifest = store.load(receipt->id);
    if (!manifest) return std::unexpected(world::words(manifest.error().text(), mount_path, label));
    settings::card_file::remember_snapshot(label, receipt->id, *manifest, store.root);
    return Snapshotted{std::move(*receipt), std::move(*manifest)};
}

WriteState publish(WriteDomain& domain, const world::Folders& folders, const held::Held& plan, Counter& counter) {
    // The card is found from the plan's volume; when none matches, the job refuses before the step
    // changes.
    auto card = world::of_plan(plan.plan);
    if (!card) return refused(refusal::NoCard{});
    domain.set_step(WriteStep::writing);
    world::RunHooks hooks([&counter](std::uint32_t n) { counter.reach(n); });
    auto receipt = engine::publish(card->mount_path, plan.plan, folders.journals, hooks);
    if (receipt) return finish(domain, plan.plan, *receipt, *card, folders.journals);
    return not_written(receipt.error(), plan.plan, plan.id, *card, folders.journals);
}

WriteState resume(WriteDomain& domain, const world::Folders& folders, const WritePlan& plan, Counter& counter) {
    auto card = world::of_plan(plan);
    if (!card) return refused(refusal::NoCard{});
    auto id = plan.id();
    // Without an identifier the journal cannot be read for `not_written`, so the state is
    // `unknown`.
    if (!id) return state::Unknown{};
    domain.set_step(WriteStep::writing);
    world::RunHooks hooks([&counter](std::uint32_t n) { counter.reach(n); });
    auto receipt = engine::resume(card->mount_path, plan, folders.journals, hooks);
    if (receipt) return finish(domain, plan, *receipt, *card, folders.journals);
    // A resume the engine will not continue is reported with the words of its reconciliation
    // outcome, not through `not_written`.
    if (const auto* cannot = receipt.error().as<engine::error::CannotContinue>()) {
        const auto words = tessal_card::reconcile::outcome::words(cannot->reconciliation.outcome);
        return refused(refusal::Failed{text::Detail::lossy("the write cannot continue: " + std::string(words))});
    }
    return not_written(receipt.error(), plan, *id, *card, folders.journals);
}

WriteState eject(WriteDomain& domain, const world::Folders& folders, const WritePlan& plan) {
    auto card = world::of_plan(plan);
    if (!card) return refused(refusal::NoCard{});
    domain.set_step(WriteStep::ejecting);
    remount::NoActHooks hooks;
    // Three answers: ejected, ejected without confirmation (with its reason), or refused.
    auto ejected = remount::eject_with(card->mount_path, plan, folders.journals, hooks);
    if (ejected) return state::Ejected{text::Detail::lossy(card->label)};
    if (const auto* but = ejected.error().as<remount::error::EjectedBut>())
        return state::EjectedUnconfirmed{world::words(but->why, card->mount_path, card->label)};
    return state::EjectRefused{world::words(ejected.error().text(), card->mount_path, card->label)};
}

WriteState pending(WriteDomain& domain, const world::Folders& folders, const Volume& card,
                   const wire_jobs::PendingSelection& selection) {
    // Each selected plan is reconciled against this card through `pending::reconcile`;
    // `reconciled` makes the final state.
    domain.set_step(WriteStep::reconciling);
    return wire_jobs::reconciled(selection, [&](const Sha256& plan, bool unchecked) {
        return pending::reconcile(plan, card, folders.journals, unchecked);
    });
}

WriteState finish(WriteDomain& domain, const WritePlan& plan, const engine::WriteReceipt& receipt, const Volume& card,
                  const tessal_card::journal::store::JournalStore& journals) {
    domain.set_step(WriteStep::remounting);
    remount::NoActHooks hooks;
    auto remounted = remount::verify_after_remount_with(card.mount_path, plan, journals, hooks);
    // Stays `Verified` only when verification ran and found no mismatched file.
    wire_jobs::Remount remount_state = wire_jobs::remount::Verified{};
    if (!remounted) {
        remount_state = wire_jobs::remount::NotDone{world::words(remounted.error().text(), card.mount_path, card.label)};
    } else if (!remounted->mismatched.empty()) {
        wire_jobs::remount::Mismatch mismatch;
        for (const auto& target : remounted->mismatched) mismatch.files.push_back(*text::Token::make(target.file_name()));
        remount_state = std::move(mismatch);
    }

    domain.set_step(WriteStep::snapshotting);
    // Every path below replaces this placeholder with a taken snapshot or a reason.
    wire_jobs::Snapshot snapshot_state = wire_jobs::snapshot::NotTaken{text::Detail::lossy("")};
    std::optional<std::string> where;
    // When the remount is not verified, the card is searched for among the mounted volumes by uuid
    // and media size; only a single match is read.
    if (remounted) {
        where = remounted->mount_path;
    } else if (auto volumes = world::listed(); !volumes) {
        snapshot_state = wire_jobs::snapshot::NotTaken{text::Detail::lossy("the mounted volumes could not be listed")};
    } else {
        std::vector<const Volume*> same;
        for (const auto& v : *volumes)
            if (v.uuid == plan.volume.uuid && v.media_bytes == plan.volume.media_bytes) same.push_back(&v);
        if (same.empty())
            snapshot_state = wire_jobs::snapshot::NotTaken{text::Detail::lossy("the card is not mounted now")};
        else if (same.size() > 1)
            snapshot_state = wire_jobs::snapshot::NotTaken{
                text::Detail::lossy("more than one volume carries this card's identity, so none was read")};
        else
            where = same.front()->mount_path;
    }
    if (where) {
        auto store = returns::store::open();
        if (!store) {
            snapshot_state = wire_jobs::snapshot::NotTaken{text::Detail::lossy("the snapshot store is not available")};
        } else if (auto taken = snapshot(*where, card.label, *store); !taken) {
            snapshot_state = wire_jobs::snapshot::NotTaken{taken.error()};
        } else {
            const bool complete = std::holds_alternative<tessal_store::snapshots::manifest::Complete>(
                taken->receipt.completion);
            snapshot_state = wire_jobs::snapshot::Taken{*text::Digest::make(taken->receipt.id.to_hex()), complete};
        }
    }

    // The file list and the found sidecars are filled in below.
    wire_jobs::Written written{*text::Digest::make(receipt.plan.to_hex()),
                               text::Detail::lossy(label_of(card)),
                               receipt.run,
                               {},
                               sidecars_removed(receipt.sidecars_removed),
                               {},
                               std::move(remount_state),
                               std::move(snapshot_state)};
    for (const auto& [target, sha256] : receipt.files)
        written.files.push_back({*text::Token::make(target.file_name()), *text::Digest::make(sha256.to_hex())});
    for (const auto& name : receipt.sidecars_found) written.sidecars_found.push_back(reel::session::display_name(name));
    return state::Written{std::move(written)};
}

// Only names starting with `._` count: {"._a.wav", "tmp1"} gives 1.
std::uint32_t sidecars_removed(const std::vector<std::string>& removed) {
    return cap32(static_cast<std::size_t>(
        std::count_if(removed.begin(), removed.end(), [](const std::string& name) { return name.starts_with("._"); })));
}

// A refused consent lists its slots; an earlier start is `AlreadyStarted`. Otherwise the journal
// decides: any `Staging` record means the card may hold part of the write, so `stopped`; none
// means it stopped before writing; an unreadable journal is `Failed`.
WriteState not_written(const engine::PublishError& error, const WritePlan& plan, const Sha256& id, const Volume& card,
                       const tessal_card::journal::store::JournalStore& journals) {
    const text::Detail why = world::words(error.text(), card.mount_path, card.label);
    if (error.as<engine::error::Unconsented>()) {
        wire::Slots slots;
        for (const auto& target : plan.unconsented())
            if (auto slot = target.slot()) slots.items.push_back(slot->number());
        return refused(refusal::Unconsented{std::move(slots)});
    }
    if (error.as<engine::error::StartedBefore>()) return refused(refusal::AlreadyStarted{});
    auto read = tessal_card::journal::store::read_file(journals.path_of(id), id);
    if (!read) return refused(refusal::Failed{why});
    namespace event = tessal_card::journal::record::event;
    for (const auto& record : read->records)
        if (std::holds_alternative<event::Staging>(record)) return state::Stopped{*text::Digest::make(id.to_hex()), why};
    return refused(refusal::StoppedBeforeWriting{why});
}

std::optional<std::vector<std::uint8_t>> unconsented(const WritePlan& plan) {
    std::vector<std::uint8_t> slots;
    for (const auto& target : plan.unconsented())
        if (auto slot = target.slot()) slots.push_back(slot->number());
    // No slot at all gives none, even when unconsented targets without slots exist.
    if (slots.empty()) return std::nullopt;
    return slots;
}

std::optional<text::Detail> not_writable(const Volume& card) {
    namespace classify = tessal_card::volume::classify;
    // The classifier's own refusal is reported first, then the filesystem and FSKit check, then
    // read-only mounting.
    if (const auto* refusal = std::get_if<classify::Refusal>(&card.classification.verdict))
        return text::Detail::lossy(refusal->explanation());
    if (!std::holds_alternative<classify::filesystem::Fat32>(card.classification.filesystem) ||
        !card.classification.fskit)
        return text::Detail::lossy("Tessal writes only to a FAT32 card that macOS serves through FSKit");
    if (card.read_only) return text::Detail::lossy("the card is mounted read-only");
    return std::nullopt;
}

}  // namespace tessal_host::protocol::write::jobs
