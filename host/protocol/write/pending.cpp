/*
 * Finds the writes journaled for a card that did not end written, orders them, and turns a
 * reconciliation of the card into sentences. `unfinished` keeps the journals whose volume size
 * matches the card, classifies each with `recovery`, stamps it with the journal file's modified
 * time and sorts the list. `selection` splits the sorted entries into unfinished and unchecked
 * plan lists. `reconcile` assesses the card for one plan; for an unchecked write found at a
 * changed destination, it appends a record that makes `recovery` drop that journal later.
 * `pending_write` and `shown` shape and filter what is returned.
 */
#include "host/protocol/write/pending.hpp"

#include "card/journal/facts.hpp"
#include "card/reconcile/observe.hpp"
#include "host/protocol/write/world.hpp"
#include "morphagene/empty_reel.hpp"
#include "platform/file_times.hpp"
#include "reel/overload.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tessal_host::protocol::write::pending {

namespace event = tessal_card::journal::record::event;
namespace finding = tessal_card::reconcile::outcome::finding;
namespace state = tessal_card::reconcile::outcome::state;
using tessal_card::journal::facts::same_ignoring_case;
using tessal_card::plan::slot::Target;
using tessal_reel::Overload;

namespace {

// Shared by `target_words` and `words`, so a changed `options.txt` gives the same sentence either
// way.
constexpr std::string_view options_changed =
    "options.txt changed since the plan was made; the module rewrites the first field of its first line when it "
    "loads a reel";

// Compares the digest with the known digest of the module's empty reel.
bool empty_reel(const Sha256& digest) { return digest.bytes == tessal_morphagene::empty_reel::sha256; }

// Precedence is: bytes that match another target, then an empty reel, then settings. If the target
// in slot 2 holds slot 3's bytes, the sentence adds the move-down explanation.
std::optional<std::string> target_words(const Target& target, const state::Changed& changed) {
    const std::string name = target.file_name();
    if (changed.like) {
        const std::string other = changed.like->file_name();
        // The move-down explanation applies only when both files have slots and the other slot's
        // number is higher.
        if (target.slot() && changed.like->slot() && changed.like->slot()->number() > target.slot()->number())
            return name + " holds " + other + "'s bytes: the module moves reels down when a slot before them is empty";
        return name + " holds " + other + "'s bytes";
    }
    // With neither a matching target nor held bytes, there is nothing to say.
    if (!changed.held) return std::nullopt;
    if (empty_reel(changed.held->second))
        return name + " is now an empty reel, as the module makes when it renumbers reels";
    if (target.is_settings()) return std::string(options_changed);
    return std::nullopt;
}

}  // namespace

// Returns true for an unchecked write (it ended written but was never checked), false for an
// unfinished one, and no value for a journal that is not listed. For example, [Run, Written] gives
// true, [Run, Written, Remounted] gives no value, and [Written, Run] gives false.
std::optional<bool> recovery(std::span<const Record> records) {
    std::size_t marker = records.size();
    // Counts down from the end, finding the last Run or Written record. An empty span leaves
    // `marker` at 0, which equals the size.
    for (std::size_t i = records.size(); i-- > 0;) {
        if (std::holds_alternative<event::Run>(records[i]) || std::holds_alternative<event::Written>(records[i])) {
            marker = i;
            break;
        }
    }
    if (marker < records.size() && std::holds_alternative<event::Written>(records[marker])) {
        for (std::size_t i = marker + 1; i < records.size(); ++i) {
            // A remount, or a reconciliation already found at a changed destination, settles the
            // write, so it is dropped.
            if (std::holds_alternative<event::Remounted>(records[i])) return std::nullopt;
            if (const auto* r = std::get_if<event::Reconciled>(&records[i]); r && r->outcome == "changed destination")
                return std::nullopt;
        }
        return true;
    }
    auto any = [&](auto pick) { return std::any_of(records.begin(), records.end(), pick); };
    // Staging outranks Stopped, so a stopped run that staged anything is still offered for
    // resumption.
    if (any([](const Record& r) { return std::holds_alternative<event::Staging>(r); })) return false;
    if (records.empty() || any([](const Record& r) { return std::holds_alternative<event::Written>(r); }))
        return false;
    // A run that stopped before staging or writing anything is not listed.
    if (any([](const Record& r) { return std::holds_alternative<event::Stopped>(r); })) return std::nullopt;
    return false;
}

std::vector<Entry> unfinished(const JournalStore& store, const Volume& card, const CardJournals& journals) {
    std::vector<Entry> entries;
    for (const auto& journal : journals.journals) {
        // A journal is matched to the card by media size alone.
        if (journal.plan.volume.media_bytes != card.media_bytes) continue;
        const auto kind = recovery(journal.records);
        if (!kind) continue;
        Entry entry{std::nullopt, journal.id, *kind};
        struct stat st {};
        // If the journal file cannot be stat'ed, or its nanoseconds are out of range, `modified`
        // is left empty and the entry sorts after dated ones.
        if (::stat(store.path_of(journal.id).c_str(), &st) == 0) {
            const timespec modified = tessal_platform::modified_time(st);
            if (modified.tv_nsec >= 0 && modified.tv_nsec < 1'000'000'000) entry.modified = modified;
        }
        entries.push_back(std::move(entry));
    }
    // Unfinished entries come before unchecked ones. Within each group, dated entries come first,
    // newest first, and plan bytes break ties so the order is deterministic.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.unchecked != b.unchecked) return !a.unchecked;
        if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
        if (a.modified) {
            if (a.modified->tv_sec != b.modified->tv_sec) return a.modified->tv_sec > b.modified->tv_sec;
            if (a.modified->tv_nsec != b.modified->tv_nsec) return a.modified->tv_nsec > b.modified->tv_nsec;
        }
        return a.plan.bytes < b.plan.bytes;
    });
    return entries;
}

PendingSelection selection(std::span<const Entry> entries, std::size_t unreadable) {
    std::vector<Sha256> unfinished_plans, unchecked_plans;
    // Plan order within each list follows the sorted entries.
    for (const auto& entry : entries) (entry.unchecked ? unchecked_plans : unfinished_plans).push_back(entry.plan);
    return wire_jobs::select_pending(unfinished_plans, unchecked_plans, unreadable);
}

// Turns one finding into a sentence, or no value when the finding needs no sentence.
std::optional<std::string> words(const Finding& f) {
    return std::visit(
        Overload{
            [](const finding::OtherCard&) -> std::optional<std::string> {
                return "the mounted card is not the one this write was for";
            },
            [](const finding::Damaged& d) -> std::optional<std::string> {
                return "Tessal's record of this write is damaged (" + d.message + ")";
            },
            [](const finding::UntouchedChanged& u) -> std::optional<std::string> {
                // No current digest means the file is gone.
                if (!u.now) return u.name + " is gone since the plan was made";
                if (same_ignoring_case(u.name, "options.txt")) return std::string(options_changed);
                if (empty_reel(*u.now))
                    return u.name + " is now an empty reel, as the module makes when it renumbers reels after a gap";
                return u.name + " changed since the plan was made";
            },
            [](const finding::Appeared& a) -> std::optional<std::string> {
                return a.name + " appeared; the plan did not know it";
            },
            [](const finding::ForeignLookalike& l) -> std::optional<std::string> {
                return l.name + " looks like Tessal's but Tessal did not create it; it is left alone";
            },
            [](const finding::TargetSidecar&) -> std::optional<std::string> { return std::nullopt; },
        },
        f);
}

// Sentences run in a fixed order: findings first, then changed targets, then temporaries that
// share a cluster chain.
std::vector<std::string> sentences(const Reconciliation& r) {
    std::vector<std::string> out;
    for (const auto& f : r.findings)
        if (auto s = words(f)) out.push_back(std::move(*s));
    for (const auto& report : r.targets)
        if (const auto* changed = std::get_if<state::Changed>(&report.state))
            if (auto s = target_words(report.target, *changed)) out.push_back(std::move(*s));
    for (const auto& temp : r.temps)
        if (temp.entangled) out.push_back(temp.name + " and " + *temp.entangled + " share one cluster chain; neither is touched");
    return out;
}

PendingWrite pending_write(const Sha256& plan, const Reconciliation& reconciliation) {
    const auto all = sentences(reconciliation);
    return wire_jobs::pending_write(plan, reconciliation, all);
}

// If assessment fails, the write is reported as damaged. The damaged message is built with an
// empty mount path and label, while the one finding shown is a lossy detail built with the card's
// own mount path and label.
PendingWrite reconcile(const Sha256& plan, const Volume& card, const JournalStore& store, bool unchecked) {
    auto assessed = tessal_card::reconcile::observe::assess(card.mount_path, store, plan);
    if (!assessed) {
        const std::string text = assessed.error().text();
        PendingWrite out = pending_write(plan, Reconciliation::damaged(world::words(text, "", "").str()));
        out.findings = {text::Detail::lossy(
            "the card could not be reconciled: " + world::words(text, card.mount_path, card.label).str())};
        out.unchecked = unchecked;
        return out;
    }
    {
        const bool other_card = std::any_of(assessed->findings.begin(), assessed->findings.end(), [](const Finding& f) {
            return std::holds_alternative<finding::OtherCard>(f);
        });
        // Recorded only for an unchecked write on the right card, so a later `recovery` returns no
        // value and the journal is not listed again. Failure to reopen the journal or to append is
        // ignored.
        if (!other_card && unchecked &&
            assessed->outcome == tessal_card::reconcile::outcome::Outcome::ChangedDestination) {
            if (auto reopened = store.reopen(plan))
                (void)reopened->journal.append(event::Reconciled{"changed destination"});
        }
    }
    PendingWrite out = pending_write(plan, *assessed);
    out.unchecked = unchecked;
    return out;
}

// Hides only an unchecked write whose outcome is a changed destination. Every other write is
// shown.
bool shown(const PendingWrite& write) {
    return !(write.unchecked && write.outcome == wire_jobs::ReconcileOutcome::changed_destination);
}

}  // namespace tessal_host::protocol::write::pending
