/*
 * Judges how far a write plan reached a card by comparing the plan's targets, the journal's owned
 * temporaries and one listing of the card's root. classify first rejects a view of another volume,
 * then builds a case-folded name lookup, reports each owned temporary and gives each target a
 * state. It then adds findings for untouched files that differ, reel files nobody planned and
 * sidecars. outcome_of folds states, temporaries and findings into one Outcome, and only after
 * that is each temporary marked removable.
 */
#include "card/reconcile/classify.hpp"

#include <algorithm>
#include <map>

namespace tessal_card::reconcile::classify {

namespace {

using journal::facts::same_ignoring_case;
using outcome::Finding;
using outcome::Outcome;
using outcome::Reconciliation;
using outcome::State;
using outcome::TempReport;
using plan::types::TargetPlan;
using plan::types::WritePlan;
using view::Seen;
using view::View;
namespace state = outcome::state;
namespace finding = outcome::finding;

// Folds ASCII letters only; other bytes pass unchanged, so names differing only in non-ASCII case
// stay distinct keys.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && same_ignoring_case(name.substr(0, prefix.size()), prefix);
}

// A file without a digest never holds any bytes, since an empty optional compares unequal to every
// digest.
bool holds(const Seen& file, std::uint64_t size, const plan::types::Sha256& sha256) {
    return file.size == size && file.sha256 == sha256;
}

// Another target whose new or expected bytes, or an untouched root file
// whose bytes, the file holds.
std::optional<plan::slot::Target> like_of(const WritePlan& plan, const TargetPlan& self, const Seen& file,
                                          const std::vector<std::pair<plan::slot::Target, plan::types::Sha256>>& untouched) {
    // Other targets are tried in plan order, new bytes before expected ones; untouched files then
    // match on digest alone. Example: a reel 1 file holding reel 2's old bytes "O2" yields reel 2.
    for (const auto& other : plan.targets) {
        if (other.target == self.target) continue;
        if (holds(file, other.new_file.size, other.new_file.sha256)) return other.target;
        if (other.expected.present && holds(file, other.expected.present->size, other.expected.present->sha256))
            return other.target;
    }
    for (const auto& [target, sha256] : untouched)
        if (file.sha256 == sha256) return target;
    return std::nullopt;
}

std::vector<TempReport> temps_of(const WritePlan& plan, const journal::facts::Facts& facts, const View& view,
                                 std::vector<Finding>& findings) {
    std::vector<TempReport> temps;
    for (const auto& seen : view.seen) {
        auto owned = std::find_if(facts.owned.begin(), facts.owned.end(),
                                  [&](const auto& t) { return same_ignoring_case(t.name, seen.name); });
        // Unowned names with the temporary prefix are reported as look-alikes and get no report of
        // their own.
        if (owned == facts.owned.end()) {
            if (starts_with_ignoring_case(seen.name, view::temp_prefix))
                findings.emplace_back(finding::ForeignLookalike{seen.name});
            continue;
        }
        TempReport report;
        report.name = seen.name;
        report.target = owned->target;
        report.size = seen.size;
        auto planned = std::find_if(plan.targets.begin(), plan.targets.end(),
                                    [&](const TargetPlan& t) { return t.target == owned->target; });
        // Complete only if its size and digest equal the planned new file of its own target; an
        // unhashed temporary is never complete.
        report.complete = planned != plan.targets.end() && holds(seen, planned->new_file.size, planned->new_file.sha256);
        // Two non-empty files that report one serial number share one cluster chain.
        if (seen.size != 0) {
            // The first other non-empty file in view order with the same serial is named; empty
            // files are skipped on both sides.
            for (const auto& other : view.seen) {
                if (other.size != 0 && other.serial == seen.serial && !same_ignoring_case(other.name, seen.name)) {
                    report.entangled = other.name;
                    break;
                }
            }
        }
        temps.push_back(std::move(report));
    }
    return temps;
}

State state_of(const WritePlan& plan, const TargetPlan& target, const Seen* file, const std::vector<TempReport>& temps,
               const std::vector<std::pair<plan::slot::Target, plan::types::Sha256>>& untouched) {
    // Cross-linking is checked before any byte match, so a planned file entangled with a temporary
    // is never judged Old or New.
    if (file && file->size != 0) {
        for (const auto& temp : temps)
            if (temp.entangled && same_ignoring_case(*temp.entangled, file->name)) return state::CrossLinked{temp.name};
    }
    const auto& expected = target.expected.present;
    if (file && expected && holds(*file, expected->size, expected->sha256)) return state::Old{};
    if (file && holds(*file, target.new_file.size, target.new_file.sha256)) return state::New{};
    // A non-empty file matching neither old nor new bytes is Changed, carrying its size, its
    // digest (a default digest when unhashed) and whose bytes it looks like.
    if (file && file->size != 0)
        return state::Changed{std::make_pair(file->size, file->sha256.value_or(plan::types::Sha256{})),
                              like_of(plan, target, *file, untouched)};
    // Absent and expected absent means the addition never reached the card, which counts as Old.
    if (!file && !expected) return state::Old{};
    const TempReport* recovering = nullptr;
    // The loop keeps overwriting, so the last qualifying temporary in view order is chosen.
    for (const auto& temp : temps)
        if (temp.target == target.target && temp.complete && !temp.entangled) recovering = &temp;
    if (recovering) return state::Recoverable{recovering->name};
    // An expected file now missing with no complete temporary is Changed without details; a
    // present empty file is Emptied.
    if (!file) return state::Changed{};
    return state::Emptied{};
}

Outcome outcome_of(const WritePlan& plan, const Reconciliation& r) {
    auto any_state = [&](auto pred) {
        return std::any_of(r.targets.begin(), r.targets.end(), [&](const auto& t) { return pred(t.state); });
    };
    auto is = [](auto tag) { return [](const State& s) { return std::holds_alternative<decltype(tag)>(s); }; };
    const bool entangled = std::any_of(r.temps.begin(), r.temps.end(), [](const auto& t) { return t.entangled.has_value(); });
    // Damage outranks change: cross-links, emptied files or any entangled temporary give
    // AttentionNeeded before changes are considered.
    if (any_state(is(state::CrossLinked{})) || any_state(is(state::Emptied{})) || entangled)
        return Outcome::AttentionNeeded;
    // Look-alikes and target sidecars are findings that leave the outcome alone.
    const bool outside = std::any_of(r.findings.begin(), r.findings.end(), [](const Finding& f) {
        return std::holds_alternative<finding::OtherCard>(f) || std::holds_alternative<finding::UntouchedChanged>(f) ||
               std::holds_alternative<finding::Appeared>(f);
    });
    if (any_state(is(state::Changed{})) || outside) return Outcome::ChangedDestination;
    auto all_state = [&](auto pred) {
        return std::all_of(r.targets.begin(), r.targets.end(), [&](const auto& t) { return pred(t.state); });
    };
    // An empty plan is Verified rather than SafeToContinue.
    if (plan.targets.empty() || all_state(is(state::New{}))) return Outcome::Verified;
    if (all_state(is(state::Old{}))) return Outcome::SafeToContinue;
    return Outcome::Partial;
}

}  // namespace

Reconciliation classify(const WritePlan& plan, const journal::facts::Facts& facts, const View& view) {
    Reconciliation r;
    // A different volume UUID or size ends classification with a single OtherCard finding and no
    // temporaries or states.
    if (plan.volume.uuid != view.card.uuid || plan.volume.media_bytes != view.card.media_bytes) {
        r.findings.emplace_back(finding::OtherCard{view.card.uuid, view.card.media_bytes});
        r.outcome = Outcome::ChangedDestination;
        return r;
    }

    // Of names that lower alike, the last in the view's order stands.
    std::map<std::string, const Seen*, std::less<>> by_name;
    for (const auto& seen : view.seen) by_name.insert_or_assign(lowered(seen.name), &seen);
    auto find = [&](const std::string& name) -> const Seen* {
        auto at = by_name.find(name);
        return at == by_name.end() ? nullptr : at->second;
    };

    r.temps = temps_of(plan, facts, view, r.findings);
    const auto untouched = plan.untouched_targets();
    for (const auto& target : plan.targets)
        r.targets.push_back({target.target, state_of(plan, target, find(target.target.file_name()), r.temps, untouched)});

    for (const auto& [target, sha256] : untouched) {
        const std::string name = target.file_name();
        const Seen* file = find(name);
        // A present but unhashed file also counts as differing and is reported with no digest.
        if (!file || file->sha256 != sha256)
            r.findings.emplace_back(finding::UntouchedChanged{name, file ? file->sha256 : std::nullopt});
    }

    for (const auto& seen : view.seen) {
        // Only names that parse as a slot are checked, so a settings file that appears is never
        // Appeared.
        auto slot = plan::slot::Slot::of_file_name(seen.name);
        if (!slot) continue;
        const auto target = plan::slot::Target::reel(*slot);
        const bool planned = std::any_of(plan.targets.begin(), plan.targets.end(),
                                         [&](const TargetPlan& t) { return t.target == target; });
        const bool known = std::any_of(untouched.begin(), untouched.end(), [&](const auto& u) { return u.first == target; });
        if (!planned && !known) r.findings.emplace_back(finding::Appeared{seen.name});
    }

    for (const auto& name : view.sidecars) {
        if (facts.owns_sidecar(name)) {
            r.sidecars.push_back(name);
        } else if (plan::slot::Target::of_file_name(std::string_view(name).substr(2))) {
            r.findings.emplace_back(finding::TargetSidecar{name});
        }
    }

    // The outcome must exist before removability, which refuses every removal under
    // AttentionNeeded; a temporary backing a Recoverable state is kept too.
    r.outcome = outcome_of(plan, r);
    for (auto& temp : r.temps) {
        const bool needed = std::any_of(r.targets.begin(), r.targets.end(), [&](const auto& t) {
            const auto* recoverable = std::get_if<state::Recoverable>(&t.state);
            return recoverable && recoverable->temp == temp.name;
        });
        temp.removable = !needed && r.outcome != Outcome::AttentionNeeded && !temp.entangled;
    }
    return r;
}

}  // namespace tessal_card::reconcile::classify
