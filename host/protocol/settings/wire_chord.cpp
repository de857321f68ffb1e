/*
 * Writes the answer of a chord conversion to JSON and publishes its schema: an accepted ratio with
 * its direction and semitone placement, or a refusal with its reason. ChordOutcome, Placement and
 * ChordProblem are variants whose alternatives each become an object with a tag member (`outcome`,
 * `kind`, `reason`). The outcome writer calls the placement or problem writer for its inner
 * object, so the output nests in that order. Reason words come from a table indexed by the
 * variant's index, so the table must follow the order of ChordProblem's alternatives.
 */
#include "host/protocol/settings/wire_chord.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace wire {

namespace {
// Entry n names alternative n of ChordProblem: empty is Empty at index 0, and
// semitones_out_of_range is SemitonesOutOfRange at index 5.
constexpr std::string_view problem_names[] = {
    "empty", "too_long", "not_a_number", "below_minimum", "above_maximum", "semitones_out_of_range",
};
// Stops the build when an alternative is added or removed without changing the words; it checks
// the count, not that the order matches.
static_assert(std::size(problem_names) == std::variant_size_v<ChordProblem>);
}  // namespace

// Exact writes just its semitone count; Between adds cents, the signed offset from the nearest
// semitone, which stays within -50 to 50.
void write(Writer& w, const Placement& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const placement::Exact& e) {
                       w.member_string("kind", "exact");
                       // member_signed because magnitudes below 1.00000 sit at negative counts:
                       // 0.06250 is a sixteenth, four octaves down, so it sits at -48.
                       w.member_signed("semitones", e.semitones);
                   },
                   [&](const placement::Between& b) {
                       w.member_string("kind", "between");
                       w.member_signed("semitones", b.semitones);
                       w.member_signed("cents", b.cents);
                   },
               },
               p);
    w.end_object();
}

void write(Writer& w, const ChordProblem& p) {
    w.begin_object();
    // p.index() picks the word, so an Empty problem writes {"reason":"empty"} and nothing else.
    w.member_string("reason", problem_names[p.index()]);
    // BelowMinimum carries the entry cut to five decimals, so 0.062499 is written with truncated
    // "0.06249", which lies below 0.06250.
    if (const auto* below = std::get_if<chord_problem::BelowMinimum>(&p))
        w.member_string("truncated", below->truncated.str());
    w.end_object();
}

// Tags and fields match write(Placement); neither variant refers to another definition, so the
// generator argument goes unused.
Json placement_schema(Generator& gen) {
    return gen.ref("Placement", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("kind", "exact", {kit::i32("semitones", "The semitone count.")},
                                "The magnitude is a written or truncated value of this many semitones."),
                schema::variant("kind", "between",
                                {kit::i32("semitones", "The nearest semitone count."),
                                 kit::i32("cents", "The offset in whole cents.")},
                                "The nearest semitone, and the whole-cent offset (display only)."),
            },
            "Where a ratio sits among the semitones.");
    });
}

// Alternatives are listed in problem_names order; below_minimum refers to the ValueText
// definition, so g is passed to value_text_schema.
Json chord_problem_schema(Generator& gen) {
    return gen.ref("ChordProblem", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("reason", "empty", {}, "Nothing but blanks."),
                schema::variant("reason", "too_long", {}, "More than 32 characters."),
                schema::variant("reason", "not_a_number", {}, "Not a decimal number."),
                schema::variant("reason", "below_minimum",
                                {kit::named("truncated", value_text_schema(g), "The truncated entry, such as `0.06249`.")},
                                "Below 0.06250 after truncation to five decimals."),
                schema::variant("reason", "above_maximum", {}, "Above 16.00000 after truncation to five decimals."),
                schema::variant("reason", "semitones_out_of_range", {}, "A semitone count outside \u221248\u202648."),
            },
            "Why a chord entry was refused.");
    });
}

}  // namespace wire

// Accepted writes ratio, direction and placement; the direction is not stored but taken from the
// ratio's sign, so -1.50000 writes reverse and 1.50000 forward. Refused nests the problem object
// under `problem`.
void write(wire::Writer& w, const ChordOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const chord_outcome::Accepted& a) {
                       w.member_string("outcome", "accepted");
                       wire::member_ratio(w, "ratio", a.ratio);
                       w.key("direction");
                       wire::write(w, a.direction());
                       w.key("placement");
                       wire::write(w, a.placement);
                   },
                   [&](const chord_outcome::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("problem");
                       wire::write(w, r.problem);
                   },
               },
               o);
    w.end_object();
}

// Refers to the ratio, direction, placement and chord problem definitions through g, which
// registers each one as this definition is built.
wire::Json chord_outcome_schema(wire::Generator& gen) {
    return gen.ref("ChordOutcome", [](wire::Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "accepted",
                                {kit::named("ratio", wire::ratio_schema(g),
                                            "The canonical ratio, the value to put in the file."),
                                 kit::named("direction", wire::direction_schema(g), "Its direction: the sign."),
                                 kit::named("placement", wire::placement_schema(g),
                                            "Where its magnitude sits among the semitones.")},
                                "The ratio, and where it sits."),
                schema::variant("outcome", "refused",
                                {kit::named("problem", wire::chord_problem_schema(g), "The reason.")},
                                "Why the input was refused."),
            },
            "What a chord conversion made of its input.");
    });
}

}  // namespace tessal_host::protocol::settings
