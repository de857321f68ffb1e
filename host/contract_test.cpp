/*
 * Checks the contract bundle from several sides: the operation names it lists and their order, a
 * digest that depends on content but not on member order, built-in text and digest that match what
 * the schema code builds now, the titles and definitions of each root document, and how
 * schema::branches merges and orders oneOf branches.
 */
#include "host/contract.hpp"

#include "host/protocol/operation.hpp"
#include "host/serve.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace contract_test {

using namespace tessal_host;
namespace json = tessal_platform::json;

namespace {

// The expected operation names, in byte order. serve, Operation and OperationResult must each give
// exactly this list.
const char* const kNames =
    "app.version, audition.close, audition.open, audition.open_return, audition.open_splice, audition.reset, "
    "audition.status, audition.usage, card.contents, card.contents_cancel, card.contents_status, card.open_copy, "
    "card.organize, card.volumes, cardset.cancel, cardset.create, cardset.edit, cardset.export, cardset.open, "
    "cardset.plan, cardset.progress, project.accept, project.cancel, project.collect, project.job, project.new, "
    "project.open, project.recover, project.reel, project.reels, project.relink, project.save, project.save_as, "
    "project.search, project.sources, project.state, reel.cancel, reel.export, reel.export_cancel, reel.export_job, "
    "reel.gesture, reel.import, reel.job, reel.peaks, reel.redo, reel.sample, reel.sample_peak, reel.slice_apply, "
    "reel.slice_preview, reel.source_peaks, reel.sources, reel.spans, reel.splices, reel.state, reel.suggested_cuts, "
    "reel.undo, return.capture, return.capture_cancel, return.compare, return.extract, return.import, "
    "return.import_status, return.reference, return.row, return.snapshots, return.status, settings.catalog, "
    "settings.chord, settings.open, settings.preview, settings.read_card, suggest.analyze, suggest.sources, "
    "write.agree, write.eject, write.job, write.lines, write.pending, write.prepare, write.publish, write.resume";

std::vector<std::string> expected_names() {
    std::vector<std::string> out;
    std::stringstream ss(kNames);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(item.substr(item.find_first_not_of(' ')));
    return out;
}

std::vector<std::string> op_consts(const json::Value& root) {
    std::vector<std::string> out;
    // Collects each branch's op constant in branch order, so the comparison checks order as well
    // as membership.
    for (const auto& b : root["oneOf"]) out.push_back(b["properties"]["op"]["const"]);
    return out;
}

// Rebuilds a value with every object's members made in reverse order.
json::Ordered reversed(const json::Value& v) {
    if (v.is_object()) {
        json::Ordered o = json::Ordered::object();
        // Inserting members from last to first into an insertion-ordered object reverses their
        // order.
        for (auto it = v.rbegin(); it != v.rend(); ++it) o[it.key()] = reversed(it.value());
        return o;
    }
    if (v.is_array()) {
        json::Ordered a = json::Ordered::array();
        for (const auto& x : v) a.push_back(reversed(x));
        return a;
    }
    // Scalars are carried across by dumping and parsing, which converts between the two JSON value
    // types.
    return json::Ordered::parse(v.dump());
}

}  // namespace

TEST(Contract, KnownOperationNamesAreTheUnionInByteOrder) {
    EXPECT_EQ(serve::operation_names(), expected_names());
    auto bundle = contract::bundle();
    EXPECT_EQ(op_consts(bundle["schemas"]["Operation"]), expected_names());
    EXPECT_EQ(op_consts(bundle["schemas"]["OperationResult"]), expected_names());
}

TEST(Contract, DigestIsStableAndIndependentOfMemberOrder) {
    auto a = contract::bundle();
    auto b = contract::bundle();
    auto digest = contract::digest_of(a);
    EXPECT_EQ(digest, contract::digest_of(b));
    // A copy with every object's members reversed must give the same canonical text, byte for
    // byte.
    EXPECT_EQ(json::canonical(reversed(a)), json::canonical(a));

    auto changed = a;
    changed["schemas"]["Refusal"]["description"] = "Why one request was refused.";
    // Changing one description, or below one limit, must change the digest, which shows that
    // schemas and limits are both hashed.
    EXPECT_NE(contract::digest_of(changed).str(), digest.str());
    auto limits = a;
    limits["limits"]["client_frame"] = 65535;
    EXPECT_NE(contract::digest_of(limits).str(), digest.str());
}

// The host serves the text and digest made at build time; they must be what the
// schema code builds now, byte for byte.
TEST(Contract, BuiltInTextAndDigestAreWhatTheSchemaCodeBuilds) {
    auto bundle = contract::bundle();
    const std::string built = json::canonical(bundle);
    const std::string_view served = contract::built_in_text();
    // The offset of the first differing byte is printed to locate a stale built-in text. When one
    // text is a prefix of the other, it is the shorter one's length.
    auto at = std::mismatch(served.begin(), served.end(), built.begin(), built.end()).first - served.begin();
    EXPECT_TRUE(served == built) << "first difference at byte " << at << " of " << built.size();
    EXPECT_EQ(contract::built_in_digest(), contract::digest_of(bundle).str());
    // The built-in digest must also be the hash of the built-in text itself, not only of a fresh
    // build.
    EXPECT_EQ(contract::built_in_digest(), tessal_platform::sha256_hex(contract::built_in_text()));
}

TEST(Contract, RootDocumentsCarryTitleDraftAndOnlyTheirDefinitions) {
    auto schemas = contract::bundle()["schemas"];
    for (const char* name : {"ClientFrame", "Fault", "HostFrame", "Operation", "OperationResult", "Refusal"}) {
        EXPECT_EQ(schemas[name]["title"], name);
        EXPECT_EQ(schemas[name]["$schema"], "https://json-schema.org/draft/2020-12/schema");
    }
    auto defs = [&](const char* name) {
        std::vector<std::string> out;
        if (schemas[name].contains("$defs"))
            for (auto& [k, v] : schemas[name]["$defs"].items()) out.push_back(k);
        return out;
    };
    auto client = defs("ClientFrame");
    EXPECT_NE(std::find(client.begin(), client.end(), "Operation"), client.end());
    EXPECT_NE(std::find(client.begin(), client.end(), "RequestId"), client.end());
    // Fault must be absent from ClientFrame, since each root document holds only the definitions
    // it reaches.
    EXPECT_EQ(std::find(client.begin(), client.end(), "Fault"), client.end());
    auto host = defs("HostFrame");
    for (const char* d : {"OperationResult", "Limits", "Refusal", "Fault", "Versions", "Digest", "Detail", "Build",
                          "BuildStamp", "Commit"})
        EXPECT_NE(std::find(host.begin(), host.end(), d), host.end()) << d;
    // Refusal reaches only the Detail definition.
    EXPECT_EQ(defs("Refusal"), (std::vector<std::string>{"Detail"}));

    // A member of a named type refers to it and carries its own description beside the reference.
    auto hello = schemas["ClientFrame"]["oneOf"][0];
    // In the first ClientFrame branch, client is a reference to Token, while protocol is an inline
    // unsigned 32-bit integer with its own description.
    EXPECT_EQ(hello["properties"]["client"]["$ref"], "#/$defs/Token");
    EXPECT_EQ(hello["required"], (json::Value{"frame", "protocol", "client"}));
    EXPECT_EQ(hello["additionalProperties"], false);
    EXPECT_EQ(hello["properties"]["protocol"], (json::Value{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0},
                                                            {"description", "The protocol version main speaks."}}));
    std::vector<std::string> codes;
    for (const auto& b : schemas["Refusal"]["oneOf"]) codes.push_back(b["properties"]["code"]["const"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"unknown_operation", "invalid_operation", "result_too_large",
                                               "unavailable", "stale_revision"}));
}

TEST(Contract, BranchesSortStablyByOpWithMissingOpAsEmpty) {
    using schema::Json;
    // Each branch carries an op constant and a number n that records where it came from.
    auto branch = [](const char* op, int n) { return Json{{"properties", {{"op", {{"const", op}}}}}, {"n", n}}; };
    Json first{{"oneOf", {branch("reel.sources", 1), branch("card.volumes", 2)}}};
    Json second{{"oneOf", {branch("reel.source_peaks", 3), branch("cardset.cancel", 4), Json{{"n", 5}}}}};
    Json single = branch("card.volumes", 6);
    single["oneOf"] = "not an array";
    auto u = schema::branches({first, second, single});
    std::vector<int> order;
    for (const auto& b : u["oneOf"]) order.push_back(b["n"]);
    // The branch without op sorts as empty, so it comes first (5). card.volumes from first (2)
    // precedes the same op from single (6) because the sort is stable. Then come cardset.cancel
    // (4), reel.source_peaks (3) and reel.sources (1), since '_' sorts before 's'.
    EXPECT_EQ(order, (std::vector<int>{5, 2, 6, 4, 3, 1}));
    // single, whose oneOf is not an array, is taken as one branch with that member dropped, and
    // the result holds nothing but oneOf.
    EXPECT_FALSE(u["oneOf"][2].contains("oneOf"));
    EXPECT_EQ(u.size(), 1u);
}

}  // namespace contract_test
