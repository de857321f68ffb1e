/*
 * Builds the operation and result schemas in one Generator and checks rules over every object in
 * them and in the collected definitions: closed, described, tag-first variants; the allowed
 * integer bounds; and the presence and shape of the named definitions.
 */
#include "host/protocol/cardset/operation.hpp"
#include "host/protocol/cardset/result.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace cardset_schema_test {

namespace {

namespace cardset = tessal_host::protocol::cardset;
using tessal_host::schema::Generator;
using tessal_host::schema::Json;

// Every object inside `j`, depth first.
void each_object(const Json& j, const std::function<void(const Json&)>& f) {
    // Arrays are walked too, so the variants inside each oneOf are reached.
    if (j.is_object()) {
        f(j);
        for (const auto& [_, v] : j.items()) each_object(v, f);
    } else if (j.is_array()) {
        for (const auto& v : j) each_object(v, f);
    }
}

struct Built {
    Json operations, results, defs;
};

Built built() {
    Generator gen;
    // Both schemas share the generator, so its definitions hold every named piece either one
    // reached.
    Built b{cardset::operation_schema(gen), cardset::result_schema(gen), {}};
    // root is called only to read back the collected $defs; the "x" root itself is discarded.
    b.defs = gen.root("x", Json::object())["$defs"];
    return b;
}

}  // namespace

TEST(CardSetContract, VariantsAreClosedTagFirstAndOnlyTheExportFolderIsOptional) {
    const auto b = built();
    std::size_t variants = 0;
    const auto check = [&](const Json& o) {
        if (!o.contains("oneOf")) return;
        EXPECT_FALSE(o.contains("type"));
        EXPECT_TRUE(o.contains("description"));
        for (const auto& v : o["oneOf"]) {
            if (!v.contains("properties")) continue;
            ++variants;
            EXPECT_EQ(v["additionalProperties"], false) << v.dump();
            EXPECT_TRUE(v.contains("description")) << v.dump();
            // The tag is taken to be the first required name, and its property must be a const.
            const std::string tag = v["required"][0];
            EXPECT_TRUE(v["properties"][tag].contains("const")) << v.dump();
            // Only the export operation has a property that is not required, its destination;
            // every other variant requires all its properties.
            const bool is_export = v["properties"].contains("destination");
            EXPECT_EQ(v["required"].size() + (is_export ? 1 : 0), v["properties"].size()) << v.dump();
        }
    };
    each_object(b.operations, check);
    each_object(b.results, check);
    each_object(b.defs, check);
    EXPECT_GT(variants, 80u);

    // Index 4 is cardset.export in the operations' order.
    const auto& exporting = b.operations["oneOf"][4];
    EXPECT_EQ(exporting["required"], Json::parse(R"(["op","set","revision","card"])"));
    EXPECT_TRUE(exporting["properties"].contains("destination"));
    EXPECT_EQ(b.defs["SetEdit"]["oneOf"][5]["required"], Json::parse(R"(["edit","slot","frames"])"));
}

TEST(CardSetContract, IntegerFormsAndTheNamedTypes) {
    const auto b = built();
    const auto check = [](const Json& o) {
        // A uint32 may carry only the maximums 2048, 65536 or 8388608: the largest card and
        // cluster planning_test accepts, and the reserve bound set in result.cpp.
        if (o.value("format", "") == "uint32") {
            EXPECT_TRUE(o.contains("minimum")) << o.dump();
            // Only the bounded members of the tables carry a maximum.
            if (o.contains("maximum")) {
                const auto max = o["maximum"].get<std::uint64_t>();
                EXPECT_TRUE(max == 2048 || max == 65536 || max == 8388608) << o.dump();
            }
        }
        if (o.value("format", "") == "uint16") {
            EXPECT_EQ(o["maximum"], 65535);
        }
    };
    each_object(b.operations, check);
    each_object(b.results, check);
    each_object(b.defs, check);
    for (const char* name : {"Planned", "PlanInfo", "RowInfo", "RowState", "FiguresInfo", "RemainingInfo",
                             "TemporaryInfo", "ChangeInfo", "ProblemInfo", "WarningInfo", "MoveInfo", "ExportStarted",
                             "ExportProgress", "Exported", "FileInfo", "SettingsExported", "ProjectState", "ReelInfo",
                             "ReelState", "SetInfo", "AssignmentInfo", "SettingsInfo", "Changed", "SetEdit", "SetId",
                             "SetName", "LeafName", "CardChoice", "Reason", "Profile", "ProfileEntry", "HostPath"})
        EXPECT_TRUE(b.defs.contains(name)) << name;
    EXPECT_EQ(b.defs["WarningInfo"]["oneOf"][0]["properties"]["missing"],
              Json::parse(R"({"type":"array","items":{"type":"integer","format":"uint8","minimum":0,"maximum":255},)"
                          R"("maxItems":31,"description":"The empty slots below the highest."})"));
    // Reason has 18 variants; adding or removing one changes this count.
    EXPECT_EQ(b.defs["Reason"]["oneOf"].size(), 18u);
    const auto line_feeds = [](const Json& j) {
        const std::string text = j["description"];
        return std::count(text.begin(), text.end(), '\n');
    };
    // The Changed description in result.cpp has two embedded line feeds; these counts pin where
    // descriptions wrap.
    EXPECT_EQ(line_feeds(b.defs["Changed"]), 2);
    EXPECT_EQ(line_feeds(b.defs["Reason"]["oneOf"][6]), 1);
    EXPECT_EQ(line_feeds(b.defs["ExportStarted"]), 2);
}

}  // namespace cardset_schema_test
