// The card domain's published schemas: descriptions byte for byte, the
// shared definitions, and the order of branches and required members.
#include "host/contract.hpp"

#include <gtest/gtest.h>

namespace card_schema_test {

using Value = tessal_platform::json::Value;

namespace {

// Builds the contract bundle once per process, on first use; every test reads the same Value.
const Value& contract() {
    static const Value c = tessal_host::contract::bundle();
    return c;
}

// Finds the oneOf branch whose op constant equals op. When none matches it returns a default
// Value, so the checks that follow fail against it instead of crashing.
Value branch(const char* document, const std::string& op) {
    for (const auto& b : contract()["schemas"][document]["oneOf"])
        if (b["properties"]["op"]["const"] == op) return b;
    return Value();
}

// Reads a shared definition from the $defs of the named document.
const Value& def(const char* document, const char* name) { return contract()["schemas"][document]["$defs"][name]; }

}  // namespace

TEST(CardSchema, OperationsWithTheirMembers) {
    const Value volumes = branch("Operation", "card.volumes");
    EXPECT_EQ(volumes["description"],
              "List the FAT-family volumes that are mounted now, with what Tessal makes of each.");
    // card.volumes takes no arguments, so op is its only required and only declared member.
    EXPECT_EQ(volumes["required"], Value::array({"op"}));
    EXPECT_EQ(volumes["properties"].size(), 1u);
    // additionalProperties false makes the operation reject any member other than op.
    EXPECT_EQ(volumes["additionalProperties"], false);

    const Value copy = branch("Operation", "card.open_copy");
    EXPECT_EQ(copy["description"], "Copy the selected card reel to verified local storage and open it as its own reel.");
    // Required members are checked in declaration order, not as a set.
    EXPECT_EQ(copy["required"], Value::array({"op", "volume", "slot", "name", "version", "at"}));
    // The slot range 1 to 32 matches the 32 slots the contents listing allows.
    EXPECT_EQ(copy["properties"]["slot"],
              (Value{{"type", "integer"}, {"format", "uint8"}, {"minimum", 1}, {"maximum", 32},
                     {"description", "The slot number from `card.contents_status`."}}));
    EXPECT_EQ(copy["properties"]["volume"],
              (Value{{"$ref", "#/$defs/Digest"}, {"description", "The observed volume key from `card.volumes`."}}));
    EXPECT_EQ(copy["properties"]["name"]["description"], "The exact slot filename from `card.contents_status`.");
    EXPECT_EQ(copy["properties"]["version"]["description"], "The observed file version from `card.contents_status`.");
    EXPECT_EQ(copy["properties"]["at"],
              (Value{{"$ref", "#/$defs/RevisionRef"},
                     {"description", "The editor revision shown when the copy was requested."}}));
    // card.organize names its reel through the shared CardReel definition, not inline members.
    EXPECT_EQ(branch("Operation", "card.organize")["properties"]["reel"],
              (Value{{"$ref", "#/$defs/CardReel"}, {"description", "The already observed slot, exact name and SHA-256."}}));
    EXPECT_EQ(branch("Operation", "card.contents_status")["properties"]["job"],
              (Value{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0},
                     {"description", "The job from `card.contents`."}}));
    EXPECT_EQ(branch("Operation", "card.contents")["description"],
              "Start observing the slot files and their exact versions on this card.");
}

TEST(CardSchema, ResultsAndTheVolumeDefinitions) {
    EXPECT_EQ(branch("OperationResult", "card.open_copy")["properties"]["outcome"]["description"],
              "The import job or refusal. Follow it with `reel.job` and stop it with `reel.cancel`.");
    // kit::array with 32 yields both the $ref to CardVolume and maxItems 32.
    EXPECT_EQ(branch("OperationResult", "card.volumes")["properties"]["volumes"],
              (Value{{"type", "array"}, {"items", {{"$ref", "#/$defs/CardVolume"}}}, {"maxItems", 32},
                     {"description", "At most 32 volumes."}}));
    EXPECT_EQ(branch("OperationResult", "card.volumes")["description"],
              "The mounted FAT-family volumes, sorted by mount path.");

    const Value& volume = def("OperationResult", "CardVolume");
    EXPECT_EQ(volume["description"], "One mounted volume as the renderer sees it. It carries no path.");
    // device_identifier is declared in CardVolume but missing here, because kit::optional removes
    // it from required.
    EXPECT_EQ(volume["required"], Value::array({"key", "label", "filesystem", "fskit", "removable", "read_only",
                                                "media_mib", "verdict"}));
    // The expected text keeps its embedded newline, so the comparison covers the exact bytes of
    // the description.
    EXPECT_EQ(volume["properties"]["key"]["description"],
              "An opaque name for this volume: the SHA-256 of its mount path, UUID and media size. A\n"
              "different card in the same place gets a different key.");
    EXPECT_EQ(volume["properties"]["removable"]["description"],
              "Whether the media is removable (a card or stick), in an internal slot or an external reader.");
    EXPECT_EQ(volume["properties"]["device_identifier"],
              (Value{{"$ref", "#/$defs/Detail"},
                     {"description", "The macOS disk identifier, such as `disk4s1`, without a path."}}));

    const Value& reasons = def("OperationResult", "CardRefusalReason");
    EXPECT_EQ(reasons["description"], "Why Tessal does not work with a volume.");
    // The size is asserted first so that indexing [3] below cannot read past the list.
    ASSERT_EQ(reasons["oneOf"].size(), 5u);
    // Index 3 is fixed_media because the words follow the CardRefusalReason enum order.
    EXPECT_EQ(reasons["oneOf"][3], (Value{{"type", "string"}, {"const", "fixed_media"},
                                          {"description", "A FAT32 volume on fixed media, such as a hard drive: not a card."}}));
    // other sits at index 3, the last of the four filesystem words.
    EXPECT_EQ(def("OperationResult", "CardFilesystem")["oneOf"][3]["description"],
              "Any other file system, or a FAT variant Tessal has not measured.");
    const Value& verdict = def("OperationResult", "CardVerdict");
    // Branch 0 is supported and branch 1 is refused, in the order verdict_schema declares them.
    EXPECT_EQ(verdict["oneOf"][0]["properties"]["direct_publication"]["description"],
              "Whether direct publication is in scope (FAT32 served by FSKit, ADR 0002 step 0).");
    EXPECT_EQ(verdict["oneOf"][1]["required"], Value::array({"status", "reason", "explanation"}));
    EXPECT_EQ(verdict["description"], "Whether Tessal works with a volume.");
}

TEST(CardSchema, ContentsDefinitions) {
    const Value& reel = def("OperationResult", "CardReel");
    EXPECT_EQ(reel["description"], "A live card reel's address and the version that was read there.");
    EXPECT_EQ(reel["properties"]["slot"]["description"], "The slot number, 1\u201332.");
    EXPECT_EQ(reel["properties"]["name"]["description"], "The root slot filename, with its actual capitalization.");
    const Value& state = def("OperationResult", "ContentsState");
    // Seven ContentsState branches are asserted before indexes 1, 2 and 6 are read.
    ASSERT_EQ(state["oneOf"].size(), 7u);
    EXPECT_EQ(state["oneOf"][2]["description"],
              "Organize counts for an explicitly selected and verified live file version.");
    // The reels list is capped at 32, like the slot numbers.
    EXPECT_EQ(state["oneOf"][1]["properties"]["reels"]["maxItems"], 32);
    EXPECT_EQ(state["oneOf"][6]["description"], "The job is unknown or its result has expired.");
    EXPECT_EQ(def("OperationResult", "ContentsProblem")["oneOf"][1]["description"],
              "The volume or slot files changed while being read.");
    EXPECT_EQ(def("OperationResult", "ContentsStart")["oneOf"][2]["description"],
              "The selected supported card is no longer listed.");
    // The operation document keeps the definitions its own members use.
    EXPECT_EQ(def("Operation", "CardReel"), reel);
}

}  // namespace card_schema_test
