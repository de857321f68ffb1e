// The reel domain's published schemas: the descriptions that are easiest to
// get wrong, byte for byte, and the shape of the domain's branches.
#include "host/contract.hpp"

#include <gtest/gtest.h>

namespace reel_schema_test {

using Value = tessal_platform::json::Value;

namespace {

const Value& contract() {
    // The contract is built once per process and shared by every lookup.
    static const Value c = tessal_host::contract::bundle();
    return c;
}

const Value& at(const char* document, const std::string& pointer) {
    static Value missing = "(missing)";
    const Value& doc = contract()["schemas"][document];
    Value::json_pointer p(pointer);
    // A pointer the schema lacks yields the string "(missing)". A wrong path then fails the
    // comparison with a readable value instead of throwing.
    return doc.contains(p) ? doc[p] : missing;
}

// The branch of an operation or result by its `op`.
Value branch(const char* document, const std::string& op) {
    // Returns the first `oneOf` branch whose `op` constant equals `op`. If none does, it returns a
    // null `Value`, so the comparison fails rather than throwing.
    for (const auto& b : contract()["schemas"][document]["oneOf"])
        if (b["properties"]["op"]["const"] == op) return b;
    return Value();
}

}  // namespace

TEST(ReelSchema, HardDescriptionsAreByteForByte) {
    // The comparisons are exact, including the embedded line breaks and escapes such as U+2212
    // (minus), U+2026 (ellipsis) and U+00A7 (section sign).
    EXPECT_EQ(branch("Operation", "reel.splices")["properties"]["count"]["description"],
              "How many rows, 1 to [`MAX_PAGE`].");
    EXPECT_EQ(branch("Operation", "reel.export")["description"],
              "Start exporting the revision named to a new WAV file at `destination`, as a job; answers at\n"
              "once. The file is never one that exists (a taken name gets ` 2`, ` 3` \u2026) and never on a\n"
              "card. Main only: it carries a path, from the save dialog.");
    // The numeric indices into `oneOf` also pin the order of the gesture and refusal branches.
    // Reordering them changes which description is found.
    EXPECT_EQ(at("Operation", "/$defs/Gesture/oneOf/9/properties/hundredths_db/description"),
              "The gain, \u221214,400 to +2,400 hundredths of a decibel.");
    EXPECT_EQ(at("Operation", "/$defs/Gesture/oneOf/0/description"),
              "Add a boundary at an output frame (a split): marker-only; the right-hand part gets a fresh\n"
              "id. On a lower-rate source the boundary goes to the nearest frame one renders on (ADR 0015\n"
              "\u00a73).");
    EXPECT_EQ(at("OperationResult", "/$defs/GestureRefusal/oneOf/23/description"), "A gain past \u2212144 or +24 dB.");
    EXPECT_EQ(at("OperationResult", "/$defs/PeaksOutcome/oneOf/1/description"),
              "The range is empty, past the end, or has more bins than frames or than [`MAX_PEAK_BINS`].");
    EXPECT_EQ(at("OperationResult", "/$defs/BoundaryRow/properties/moved_by/description"),
              "How far placing moved it (`placed \u2212 requested`).");
    EXPECT_EQ(at("OperationResult", "/$defs/SourceRow/properties/out_of_range/description"),
              "Whether any sample lies outside \u22121\u20261 (RC-18): shown, never changed.");
    EXPECT_EQ(at("OperationResult", "/$defs/SliceRefusalWire/description"),
              "Why a request was not previewed (ADR 0015 \u00a74), with E2's numbers; counts past `u32::MAX`\n"
              "are reported as `u32::MAX`.");
    EXPECT_EQ(at("OperationResult", "/$defs/RevisionRef/description"),
              "Which revision a read or a gesture was made against: the reel session, the reel and the\n"
              "revision. Anything else is refused as `stale_revision`, so a page is never mixed from two\n"
              "revisions and a gesture never lands on a reel the window has not seen.");
}

TEST(ReelSchema, BranchesRequireTagFirstAndLeaveDefaultsOut) {
    // The whole branch is compared, so it may carry only `op` as its property, must require it,
    // and may hold no default-valued fields.
    EXPECT_EQ(branch("Operation", "reel.state"),
              (Value{{"type", "object"},
                     {"properties", {{"op", {{"type", "string"}, {"const", "reel.state"}}}}},
                     {"required", {"op"}},
                     {"additionalProperties", false},
                     {"description", "The current revision's summary."}}));
    // Each `required` list starts with the `op` tag, followed by the operation's own fields.
    EXPECT_EQ(branch("Operation", "reel.sample_peak")["required"], (Value{"op", "at", "splice"}));
    EXPECT_EQ(branch("Operation", "reel.export")["required"], (Value{"op", "at", "destination"}));
    EXPECT_EQ(branch("Operation", "reel.gesture")["properties"]["gesture"],
              (Value{{"$ref", "#/$defs/Gesture"}, {"description", "What to do."}}));
    EXPECT_EQ(at("OperationResult", "/$defs/SourceRow/required"),
              (Value{"id", "version", "sha256", "name", "frames", "rate", "channels", "shape", "out_of_range",
                     "dc_offset_ppm"}));
    EXPECT_EQ(at("OperationResult", "/$defs/ImportRow/required"), (Value{"name", "outcome"}));
    // Splice id lists are non-negative `uint32` integers, at most 300 per list.
    EXPECT_EQ(at("Operation", "/$defs/SpliceIds"),
              (Value{{"type", "array"}, {"items", {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}},
                     {"maxItems", 300}}));
    EXPECT_EQ(branch("OperationResult", "reel.cancel")["properties"]["cancelled"],
              (Value{{"type", "boolean"}, {"description", "Whether a running job was asked to stop."}}));
    EXPECT_EQ(branch("OperationResult", "reel.job")["description"], "The answer to `reel.job`.");
}

}  // namespace reel_schema_test
