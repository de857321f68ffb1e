/*
 * Reads the client's slot list and writes the write domain's answers as tagged JSON objects, each
 * with a schema built through gen.ref under its own name. Every writer opens an object, writes the
 * tag member first, then that alternative's members, and closes it. Nested answers go to the next
 * writer, so a refused WriteStarted holds a WriteRefusal, which may hold a PlanProblem or Slots.
 * PlanProblem and WriteRefusal take their tags from name tables indexed by variant index, so each
 * table must follow its variant's order.
 */
#include "host/protocol/write/wire.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <array>
#include <limits>

namespace tessal_host::protocol::write::wire {

namespace kit = common::schema_kit;
namespace error = tessal_card::plan::compile::error;
using tessal_reel::Overload;

// --- Slots ---

Read<Slots> read_slots(const Value& v) {
    // Reads one element with read_unsigned at width 8 and casts it to the stored byte; a failed
    // element read returns that element's error as it came.
    const auto item = [](const Value& x) -> Read<std::uint8_t> {
        auto n = tessal_platform::json::read_unsigned(x, 8);
        if (!n) return std::unexpected(std::move(n).error());
        return static_cast<std::uint8_t>(*n);
    };
    // The list reader gets the limit of 32 and the name "Slots" for its errors; elements keep the
    // order read, duplicates included, since nothing here sorts or merges them.
    TESSAL_READ(items, common::read::list<std::uint8_t>(v, Slots::most, "Slots", item));
    return Slots{std::move(items)};
}

// A flat JSON array of numbers in stored order, so a list read by read_slots, e.g. [3,3,1], writes
// back as it came.
void write(JsonWriter& w, const Slots& slots) { w.numbers(std::span<const std::uint8_t>(slots.items)); }

Json slots_schema(Generator& gen) {
    return gen.ref("Slots", [](Generator&) { return kit::array(kit::unsigned8(), Slots::most); });
}

// --- WriteStep ---

namespace {
// Indexed by the enumerator's value, so the order must follow WriteStep: WriteStep::writing, value
// 4, names "writing"; write_step_schema spells the same words again and must keep matching.
constexpr std::array<std::string_view, 8> step_names = {
    "reading_card", "rendering", "planning", "reconciling", "writing", "remounting", "snapshotting", "ejecting",
};
}  // namespace

std::string_view name(WriteStep step) { return step_names[static_cast<std::size_t>(step)]; }

Json write_step_schema(Generator& gen) {
    return gen.ref("WriteStep", [](Generator&) {
        return schema::one_of(
            {
                kit::word("reading_card", "Reading the card into a snapshot."),
                kit::word("rendering", "Rendering the reel."),
                kit::word("planning", "Compiling the plan."),
                kit::word("reconciling", "Reconciling the card from what it holds."),
                kit::word("writing", "Writing and reading back: `done` of `total` files."),
                kit::word("remounting",
                          "Unmounting and mounting the card read-only, and reading every written file again."),
                kit::word("snapshotting", "Reading the written card into a snapshot."),
                kit::word("ejecting", "Ejecting the card."),
            },
            "What a running write job is doing.");
    });
}

// --- PlanProblem ---

plan_problem::NoSpace no_space(std::uint64_t needed_bytes, std::uint64_t free_bytes) {
    // Rounds up by dividing and then adding one when a remainder is left, which cannot overflow
    // even for the largest 64-bit count, as adding 1023 first could. For 1025 needed bytes: 1025 /
    // 1024 is 1 with remainder 1, so 2 KiB; exactly 1024 gives 1. Free bytes are divided plainly,
    // so 2047 give 1 KiB. cap32 then narrows each to the 32-bit fields.
    const std::uint64_t needed = needed_bytes / 1024 + (needed_bytes % 1024 != 0 ? 1 : 0);
    return {cap32(needed), cap32(free_bytes / 1024)};
}

// Five error alternatives have their own lambda and the generic lambda takes every other one,
// since overload resolution prefers an exact non-template match. Only the settings and other
// problems carry text and pass through words; gap keeps just the slot number and no_space goes
// through no_space above.
PlanProblem plan_problem_of(const tessal_card::plan::compile::PlanError& e, const Words& words) {
    // Applies the caller's words when one was given, else copies the text as it is; either result
    // is wrapped by text::Detail::lossy, the type both worded problems hold.
    const auto worded = [&](std::string_view text) {
        return text::Detail::lossy(words ? words(text) : std::string(text));
    };
    return std::visit(Overload{
                          [](const error::NoOptionsFile&) -> PlanProblem { return plan_problem::SettingsMissing{}; },
                          [&](const error::Settings& s) -> PlanProblem {
                              // Uses the settings refusal's own text, whereas other uses the whole
                              // error's text.
                              return plan_problem::Settings{worded(s.refusal.text())};
                          },
                          [](const error::Gap& g) -> PlanProblem { return plan_problem::Gap{g.slot.number()}; },
                          [](const error::NoSpace& n) -> PlanProblem { return no_space(n.needed, n.free); },
                          [](const error::NothingToWrite&) -> PlanProblem { return plan_problem::NothingToWrite{}; },
                          [&](const auto&) -> PlanProblem { return plan_problem::Other{worded(e.text())}; },
                      },
                      e.value);
}

namespace {
// Indexed by PlanProblem's variant index: Gap is 0 and "gap", NoSpace is 1 and "no_space", on to
// Other at 5.
constexpr std::array<std::string_view, 6> problem_names = {
    "gap", "no_space", "settings_missing", "settings", "nothing_to_write", "other",
};
}  // namespace

// Alternatives without members fall to the empty generic lambda and write only the tag. A NoSpace
// of 3 and 1 KiB writes {"problem":"no_space","needed_kib":3,"free_kib":1}; NothingToWrite writes
// {"problem":"nothing_to_write"}.
void write(JsonWriter& w, const PlanProblem& problem) {
    w.begin_object();
    w.member_string("problem", problem_names[problem.index()]);
    std::visit(Overload{
                   [&](const plan_problem::Gap& g) { w.member("missing", g.missing); },
                   [&](const plan_problem::NoSpace& n) {
                       w.member("needed_kib", n.needed_kib);
                       w.member("free_kib", n.free_kib);
                   },
                   [&](const plan_problem::Settings& s) { w.member_string("why", s.why.str()); },
                   [&](const plan_problem::Other& o) { w.member_string("why", o.why.str()); },
                   [](const auto&) {},
               },
               problem);
    w.end_object();
}

namespace {
schema::Member why(Generator& gen, std::string_view description) {
    return kit::named("why", text::ref<text::Detail>(gen), description);
}
}  // namespace

Json plan_problem_schema(Generator& gen) {
    return gen.ref("PlanProblem", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("problem", "gap",
                                {kit::named("missing", kit::unsigned8(), "The first missing slot.")},
                                "The card would have no reel in `missing` below a reel; the module renumbers such a "
                                "card."),
                schema::variant("problem", "no_space",
                                {kit::u32("needed_kib", "KiB needed at the peak, rounded up."),
                                 kit::u32("free_kib", "KiB free, rounded down.")},
                                "Not enough free room for the write's peak."),
                schema::variant("problem", "settings_missing", {},
                                "Settings were asked for and the card has no `options.txt` to patch."),
                schema::variant("problem", "settings", {why(g, "O1's words.")},
                                "The settings could not be applied to the card's file."),
                schema::variant("problem", "nothing_to_write", {}, "The plan would write nothing."),
                schema::variant("problem", "other", {why(g, "Why.")}, "Any other refusal, in W1's words."),
            },
            "Why W1 did not compile a plan (`tessal_card::plan::PlanError`), in shapes the window words.");
    });
}

// --- WriteRefusal ---

namespace {
// Must follow WriteRefusal's order: NoCard is 0 and "no_card", Plan is 14 and "plan", Failed is 17
// and "failed". The static_assert checks only the count, not the order.
constexpr std::array<std::string_view, 18> refusal_names = {
    "no_card",      "not_writable",   "no_folder", "busy",     "reel_empty", "reel_over_limit",
    "slot",         "settings",       "reel_changed", "binding", "unknown_plan", "already_started",
    "snapshot",     "render",         "plan",      "unconsented", "stopped_before_writing", "failed",
};
static_assert(refusal_names.size() == std::variant_size_v<WriteRefusal>);

// Satisfied by any type with a member named why; the generic writer lambda uses it to decide
// whether "why" is written.
template <class T>
concept Worded = requires(const T& t) { t.why; };
}  // namespace

// Plan nests the PlanProblem object under "problem", Unconsented nests the slot array under
// "slots", and every other alternative goes to the generic lambda. Busy writes {"reason":"busy"};
// a Plan with NothingToWrite writes {"reason":"plan","problem":{"problem":"nothing_to_write"}}.
void write(JsonWriter& w, const WriteRefusal& refusal) {
    w.begin_object();
    w.member_string("reason", refusal_names[refusal.index()]);
    std::visit(Overload{
                   [&](const write_refusal::Plan& p) {
                       w.key("problem");
                       write(w, p.problem);
                   },
                   [&](const write_refusal::Unconsented& u) {
                       w.key("slots");
                       write(w, u.slots);
                   },
                   [&]<class T>(const T& r) {
                       if constexpr (Worded<T>) w.member_string("why", r.why.str());
                   },
               },
               refusal);
    w.end_object();
}

Json write_refusal_schema(Generator& gen) {
    return gen.ref("WriteRefusal", [](Generator& g) {
        const auto bare = [](std::string_view tag, std::string_view description) {
            return schema::variant("reason", tag, {}, description);
        };
        const auto worded = [&](std::string_view tag, std::string_view member, std::string_view description) {
            return schema::variant("reason", tag, {why(g, member)}, description);
        };
        return schema::one_of(
            {
                bare("no_card", "No mounted card has that key now."),
                worded("not_writable", "Why.",
                       "Tessal does not write to this volume; the words say why (not FAT32 through FSKit on\n"
                       "removable media, mounted read-only, \u2026)."),
                bare("no_folder", "The profile folders main gives the host are missing or refused."),
                bare("busy", "Another card act (a read, a write, a remount or an eject) is running."),
                bare("reel_empty", "The reel has no splice to write."),
                bare("reel_over_limit", "The reel is past the module's limits and cannot be rendered for it."),
                bare("slot", "The slot is not 1 to 32."),
                worded("settings", "Why, in the engine's words.", "The settings draft is not one Tessal can apply."),
                bare("reel_changed", "The reel changed since the plan was made: prepare a new plan."),
                bare("binding", "The plan's card-set binding is not the revision it writes (CTRL-RTRIP-02)."),
                bare("unknown_plan", "No plan with that id is held."),
                bare("already_started", "The plan was started already: reconcile the card and continue it."),
                worded("snapshot", "Why.", "The card could not be read completely, so no plan can be made from it."),
                worded("render", "Why.", "The reel could not be rendered."),
                schema::variant("reason", "plan", {kit::named("problem", plan_problem_schema(g), "Which problem.")},
                                "W1 refused to compile the plan."),
                schema::variant("reason", "unconsented", {kit::named("slots", slots_schema(g), "The slots.")},
                                "Replacing files Tessal did not write needs the musician's agreement."),
                worded("stopped_before_writing", "Why, in W1's words.",
                       "The write started and stopped before anything of it could reach the card (no temp was\n"
                       "ever staged): the card is as it was, and the plan is not listed as unfinished."),
                worded("failed", "Why.", "Anything else, in the engine's words."),
            },
            "Why a write job did not start, or a step was refused before anything reached the card.");
    });
}

// --- WriteStarted ---

void write(JsonWriter& w, const WriteStarted& started) {
    // The "outcome" tag is a literal in each lambda, not a table entry. A started job writes e.g.
    // {"outcome":"started","job":7}; a refused one nests the refusal object, e.g.
    // {"outcome":"refused","reason":{"reason":"busy"}}.
    w.begin_object();
    std::visit(Overload{
                   [&](const write_started::Started& s) {
                       w.member_string("outcome", "started");
                       w.member("job", s.job);
                   },
                   [&](const write_started::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, r.reason);
                   },
               },
               started);
    w.end_object();
}

Json write_started_schema(Generator& gen) {
    return gen.ref("WriteStarted", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "started", {kit::u32("job", "The job.")},
                                "It runs; ask `write.job` how it stands."),
                schema::variant("outcome", "refused", {kit::named("reason", write_refusal_schema(g), "Why.")},
                                "It did not start."),
            },
            "Whether a job started.");
    });
}

}  // namespace tessal_host::protocol::write::wire
