// The card-set domain through the real binary: a project made by the project
// domain (an import, new reels, Save As), its sets listed, made and edited,
// planned on chosen cards and exported to folders of slot files, each file
// checked with sha256sum and sox. Answers are validated against the contract.
#include "project_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include <signal.h>
#include <random>

namespace cardset_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::names_in;
using tessal_test::ProjectClient;
using tessal_test::TempFolder;

// Runs a shell command and returns everything it printed on stdout, gathered by fgets, including
// any trailing newline. The exit status is discarded, and a failed popen gives an empty string, so
// callers can only compare output text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    return out;
}

// The card sent with every plan and export unless a test picks another: 32 nominal GB with
// 32768-byte clusters.
const Json card32 = {{"nominal_gb", 32}, {"cluster_bytes", 32768}};

// Each test gets its own TempFolder for sounds, saved projects and export destinations. Each
// helper sends one cardset request and returns the inner part of the answer.
class CardSets : public ::testing::Test {
protected:
    std::string sound(const std::string& name) {
        // A 0.3-second 440 Hz sine, written by sox as 48 kHz, stereo, 16-bit.
        return tessal_test::sox_file(folder, name, "-r 48000 -c 2 -b 16", "synth 0.3 sine 440");
    }
    // A held project of one imported reel of three splices.
    void make_project(ProjectClient& client) {
        // A fatal assertion inside this helper returns only from the helper; the calling test goes
        // on and fails on its own checks.
        ASSERT_EQ(client.import({sound("a.wav"), sound("b.wav"), sound("c.wav")})["state"], "finished");
        // Save As gives the project a folder. Only the text "saved" is looked for in the raw
        // answer.
        ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", (folder.path() / "Show.tessal").string()}})
                      .find("\"saved\""),
                  std::string::npos);
    }
    Json open(ProjectClient& client) { return client.parsed({{"op", "cardset.open"}})["project"]; }
    // With fill set to true, the project's reels are placed in the new set (one reel goes to slot
    // 1); with false, the set starts empty.
    Json create(ProjectClient& client, const std::string& name, bool fill) {
        return client.parsed({{"op", "cardset.create"}, {"name", name}, {"fill", fill}})["outcome"];
    }
    // The revision must be the set's current one. The answer's outcome is "edited", "unchanged" or
    // "refused"; a "stale" refusal carries the current revision.
    Json edit(ProjectClient& client, const std::string& set, std::uint32_t revision, const Json& change) {
        return client.parsed({{"op", "cardset.edit"}, {"set", set}, {"revision", revision}, {"edit", change}})["outcome"];
    }
    Json plan(ProjectClient& client, const std::string& set, std::uint32_t revision, const Json& card = card32) {
        return client.parsed({{"op", "cardset.plan"}, {"set", set}, {"revision", revision}, {"card", card}})["outcome"];
    }
    // Only starts the job: the outcome holds "started" and a job number, or a refusal, and nothing
    // here waits.
    Json start(ProjectClient& client, const std::string& set, std::uint32_t revision, const fs::path& into) {
        return client.parsed({{"op", "cardset.export"},
                              {"set", set},
                              {"revision", revision},
                              {"destination", into.string()},
                              {"card", card32}})["outcome"];
    }
    // Waits for the job to leave `working`; its last progress.
    Json finish(ProjectClient& client, std::uint32_t job) {
        // Polls every 10 ms. Once the 120-second deadline has passed, it returns the last progress
        // read, still "working", so the caller's check fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            auto p = client.parsed({{"op", "cardset.progress"}, {"job", job}})["progress"];
            // The deadline is checked after each read, so at least one progress read is always
            // made.
            if (p["state"] != "working" || std::chrono::steady_clock::now() > deadline) return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Json exported(ProjectClient& client, const std::string& set, std::uint32_t revision, const fs::path& into) {
        auto started = start(client, set, revision, into);
        EXPECT_EQ(started["outcome"], "started") << started.dump();
        // If no job was started, job 0 is polled. An unknown job reads as not working, so the poll
        // ends at once.
        auto done = finish(client, started.value("job", 0u));
        EXPECT_EQ(done["state"], "done") << done.dump();
        return done["result"];
    }
    // In a refusal, the reason code sits one level down, in outcome.reason.reason.
    std::string reason(const Json& outcome) { return outcome["reason"].value("reason", ""); }

    TempFolder folder;
};

}  // namespace

// Started with no folder and no import, the client holds no project. The expectations compare
// exact answer text, so the order of members in each answer matters as much as their values.
TEST_F(CardSets, WithoutAProjectNothingIsListedOrMade) {
    ProjectClient client(std::nullopt);
    EXPECT_EQ(client.result({{"op", "cardset.open"}}), R"({"op":"cardset.open","project":{"state":"absent"}})");
    EXPECT_EQ(client.result({{"op", "cardset.create"}, {"name", "Live"}, {"fill", true}}),
              R"({"op":"cardset.create","outcome":{"outcome":"refused","reason":{"reason":"no_project"}}})");
    // A job number that was never issued reads as "unknown" and cannot be cancelled; neither
    // request is refused.
    EXPECT_EQ(client.result({{"op", "cardset.progress"}, {"job", 7}}),
              R"({"op":"cardset.progress","progress":{"state":"unknown"}})");
    EXPECT_EQ(client.result({{"op", "cardset.cancel"}, {"job", 7}}), R"({"op":"cardset.cancel","cancelled":false})");
    // A refused read carries the frame's fixed words, never the reader's.
    const std::string fixed =
        R"({"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"})";
    // A well-formed 32-hex-digit set id; these requests fail while being read, so the id is never
    // looked up.
    const std::string set = "0123456789abcdef0123456789abcdef";
    // Each request breaks the operation's shape: a revision of -1, 4294967296 (one past the
    // unsigned 32-bit range), 2.5 or true, an integer fill, a swap with an extra member, slot 256,
    // a null destination and a 100-character name. All get the same fixed refusal text.
    for (const Json& bad : {
             Json{{"op", "cardset.plan"}, {"set", set}, {"revision", -1}, {"card", card32}},
             Json{{"op", "cardset.plan"}, {"set", set}, {"revision", 4294967296}, {"card", card32}},
             Json{{"op", "cardset.plan"}, {"set", set}, {"revision", 2.5}, {"card", card32}},
             Json{{"op", "cardset.plan"}, {"set", set}, {"revision", true}, {"card", card32}},
             Json{{"op", "cardset.create"}, {"name", "x"}, {"fill", 1}},
             Json{{"op", "cardset.edit"}, {"set", set}, {"revision", 1}, {"edit", {{"edit", "swap"}, {"a", 1}, {"b", 2}, {"c", 3}}}},
             Json{{"op", "cardset.edit"}, {"set", set}, {"revision", 1}, {"edit", {{"edit", "assign"}, {"slot", 256}, {"reel", 1}}}},
             Json{{"op", "cardset.export"}, {"set", set}, {"revision", 1}, {"destination", nullptr}, {"card", card32}},
             Json{{"op", "cardset.create"}, {"name", std::string(25 * 4, 'a')}, {"fill", false}},
         })
        EXPECT_EQ(client.refusal(bad), fixed) << bad.dump();
    // An op name that is not in the contract gets its own code, with no detail.
    EXPECT_EQ(client.refusal({{"op", "cardset.close"}}), R"({"code":"unknown_operation"})");
    // Compared with an empty string so that any text the client's contract check collected is
    // printed as the failure.
    EXPECT_EQ(client.contract_failures(), "");
}

// One set goes through refused edits, revisioned edits, no-op edits and a delete; saves and the
// unsaved mark are checked along the way, and the listing limit of 64 sets closes the test.
TEST_F(CardSets, SetsAreMadeEditedAndKeptAsUnsavedWork) {
    ProjectClient client(std::nullopt);
    make_project(client);
    auto project = open(client);
    ASSERT_EQ(project["state"], "ready") << project.dump();
    ASSERT_EQ(project["reels"].size(), 1u);
    // The fresh reel is unnamed, ready and has three splices (one per imported sound). With no
    // sets yet and the Save As done, nothing is unsaved.
    EXPECT_EQ(project["reels"][0]["name"], "");
    EXPECT_EQ(project["reels"][0]["state"]["state"], "ready");
    EXPECT_EQ(project["reels"][0]["state"]["splices"], 3);
    EXPECT_EQ(project["sets"], Json::array());
    // The default given to value() is the opposite of the expected value, so a missing member
    // fails the check.
    EXPECT_EQ(client.state()["document"].value("unsaved", true), false);
    // The reel id comes from the listing; the edits below use it, and also reel + 1, as an id that
    // is not in the project.
    const auto reel = project["reels"][0].value("reel", 0u);

    auto made = create(client, "Live", true);
    ASSERT_EQ(made["outcome"], "created") << made.dump();
    const std::string id = made["set"];
    // The whole set is built as text: revision 1, the filled reel in slot 1 with no reserved
    // frames, and settings in state "none".
    EXPECT_EQ(made["project"]["sets"][0],
              Json::parse(R"({"id":")" + id + R"(","name":"Live","revision":1,"assignments":[{"slot":1,"reel":)" +
                          std::to_string(reel) + R"(,"reserve_frames":0}],"settings":{"state":"none"}})"));
    // Creating a set, unlike Save As, leaves the document marked unsaved.
    EXPECT_EQ(client.state()["document"].value("unsaved", false), true);

    // Every refusal here is sent at revision 1 and leaves the revision at 1, which the first real
    // edit below relies on. Slot 40 with reel 0 answers unknown_reel rather than bad_slot, so the
    // reel is judged before the slot.
    EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "assign"}, {"slot", 40}, {"reel", 0}})), "unknown_reel");
    EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "assign"}, {"slot", 2}, {"reel", reel + 1}})), "unknown_reel");
    for (int slot : {0, 33})
        EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "assign"}, {"slot", slot}, {"reel", reel}})), "bad_slot");
    // The reel already sits in slot 1, so placing it in slot 2 is refused as reel_placed.
    EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "assign"}, {"slot", 2}, {"reel", reel}})), "reel_placed");
    EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "unassign"}, {"slot", 2}})), "slot_empty");
    // 9000000 frames is refused as invalid while the set is still at revision 1.
    EXPECT_EQ(reason(edit(client, id, 1, {{"edit", "reserve"}, {"slot", 1}, {"frames", 9000000}})), "invalid");
    EXPECT_EQ(reason(edit(client, "ffffffffffffffffffffffffffffffff", 1, {{"edit", "delete"}})), "unknown_set");

    // Three changes take revisions 2, 3 and 4; an edit at 3 is then stale.
    EXPECT_EQ(edit(client, id, 1, {{"edit", "move"}, {"from", 1}, {"to", 3}})["outcome"], "edited");
    // After the move, the reel sits in slot 3; the swap puts it in slot 2 (revision 3), and the
    // reservation of 1000 frames is on slot 2 (revision 4).
    EXPECT_EQ(edit(client, id, 2, {{"edit", "swap"}, {"a", 3}, {"b", 2}})["outcome"], "edited");
    EXPECT_EQ(edit(client, id, 3, {{"edit", "reserve"}, {"slot", 2}, {"frames", 1000}})["outcome"], "edited");
    EXPECT_EQ(edit(client, id, 3, {{"edit", "delete"}}),
              Json::parse(R"({"outcome":"refused","reason":{"reason":"stale","current":4}})"));

    // Changes that change nothing use no revision.
    ASSERT_NE(client.result({{"op", "project.save"}}).find("saved"), std::string::npos);
    // After a save, renaming to the current name and clearing settings that are already "none"
    // both answer unchanged, and the revision stays 4.
    for (const Json& same : {Json{{"edit", "rename"}, {"name", "Live"}}, Json{{"edit", "clear_settings"}}}) {
        auto answer = edit(client, id, 4, same);
        EXPECT_EQ(answer["outcome"], "unchanged") << same.dump();
        EXPECT_EQ(answer["project"]["sets"][0]["revision"], 4);
    }
    // The reel sits alone in slot 2, so closing the gap is a change (revision 5); a second request
    // finds nothing to move.
    EXPECT_EQ(edit(client, id, 4, {{"edit", "make_contiguous"}})["outcome"], "edited");
    EXPECT_EQ(edit(client, id, 5, {{"edit", "make_contiguous"}})["outcome"], "unchanged");
    EXPECT_EQ(edit(client, id, 5, {{"edit", "rename"}, {"name", "Live "}}),
              Json::parse(R"({"outcome":"refused","reason":{"reason":"invalid","detail":"A card set's name cannot start or end with a space."}})"));
    // A colon is accepted in a name. The answer still shows revision 5, and the next edit is sent
    // at 5, so this rename did not take a revision.
    auto named = edit(client, id, 5, {{"edit", "rename"}, {"name", "Live: Set"}});
    EXPECT_EQ(named["project"]["sets"][0]["name"], "Live: Set");
    EXPECT_EQ(named["project"]["sets"][0]["revision"], 5);

    // The profile is an array of key/value entries; this settings edit moves the set to revision
    // 6.
    auto profiled = edit(client, id, 5, {{"edit", "set_settings"}, {"profile", {{{"key", "vsop"}, {"value", "1"}}}}});
    EXPECT_EQ(profiled["project"]["sets"][0]["settings"],
              Json::parse(R"({"state":"profile","entries":[{"key":"vsop","value":"1"}]})"));
    // The same key with value "99" is refused as invalid, so the revision stays at 6 for the
    // delete below.
    EXPECT_EQ(edit(client, id, 6, {{"edit", "set_settings"}, {"profile", {{{"key", "vsop"}, {"value", "99"}}}}})["reason"]["reason"],
              "invalid");

    // A save clears the unsaved mark; the sets are in the saved project.
    ASSERT_NE(client.result({{"op", "project.save"}}).find("saved"), std::string::npos);
    // Only after this save is unsaved false again; the delete that follows marks it once more.
    EXPECT_EQ(client.state()["document"].value("unsaved", true), false);
    EXPECT_EQ(edit(client, id, 6, {{"edit", "delete"}})["outcome"], "edited");
    EXPECT_EQ(open(client)["sets"], Json::array());
    EXPECT_EQ(client.state()["document"].value("unsaved", false), true);

    // 64 sets are listed; a 65th is made, and the answer is too large to list.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(create(client, "S" + std::to_string(i), false)["outcome"], "created");
    // 64 sets still fit in the listing.
    EXPECT_EQ(open(client)["sets"].size(), 64u);
    // The 65th set is created all the same; only the answer's project is replaced by "too_large"
    // in place of the listing.
    auto over = create(client, "S64", false);
    EXPECT_EQ(over["outcome"], "created");
    EXPECT_EQ(over["project"], Json::parse(R"({"state":"too_large"})"));
    EXPECT_EQ(client.contract_failures(), "");
}

// The first client works in the folder and then ends its host. The second client, started on the
// same folder, finds an autosave that waits for a choice, so card-set reads and creates are
// refused.
TEST_F(CardSets, ARecoveryOnOfferIsNotDecidedHere) {
    const fs::path untitled = folder.path() / "Untitled";
    {
        ProjectClient first(untitled.string());
        ASSERT_EQ(first.import({sound("a.wav")})["state"], "finished");
        first.edit();
        // The host is finished inside the block, before the second client opens the same folder.
        first.host().finish();
    }
    ProjectClient client(untitled.string());
    EXPECT_EQ(client.result({{"op", "cardset.open"}}),
              R"({"op":"cardset.open","project":{"state":"unreadable","detail":"Its autosave waits for a choice in the project notice first."}})");
    EXPECT_EQ(client.result({{"op", "cardset.create"}, {"name", "Live"}, {"fill", true}}),
              R"({"op":"cardset.create","outcome":{"outcome":"refused","reason":{"reason":"recovery_pending"}}})");
}

// Plans of an empty set and a filled one on 32 GB and other cards: refused card sizes, a stale
// revision, and the warnings a gap and a profile give.
TEST_F(CardSets, PlansTellTheRoomOnTheChosenCard) {
    ProjectClient client(std::nullopt);
    make_project(client);
    auto empty = create(client, "Empty", false);
    const std::string empty_id = empty["set"];
    // An empty set still plans, with no rows and the single problem "nothing".
    auto nothing = plan(client, empty_id, 1);
    ASSERT_EQ(nothing["outcome"], "plan") << nothing.dump();
    EXPECT_EQ(nothing["plan"]["rows"], Json::array());
    EXPECT_EQ(nothing["plan"]["problems"], Json::parse(R"([{"problem":"nothing"}])"));
    // The card's room is counted in clusters: 32 nominal GB taken as 32 × 990,000,000 =
    // 31,680,000,000 bytes, divided by 32768 gives 966,796 clusters (integer division drops the
    // remainder). The figure is marked estimated.
    const std::uint64_t capacity = 32ull * 990'000'000 / 32768;
    EXPECT_EQ(nothing["plan"]["figures"]["capacity"], capacity);
    EXPECT_EQ(nothing["plan"]["figures"]["cluster_bytes"], 32768);
    EXPECT_EQ(nothing["plan"]["figures"]["estimated"], true);

    const std::string bad = R"({"reason":"invalid","detail":"The card's size or cluster is not one Tessal plans for."})";
    // A cluster of 1000 or 131072 bytes, and a nominal size of 0 or 2049 GB, are refused with the
    // same invalid detail.
    for (const Json& card : {Json{{"nominal_gb", 32}, {"cluster_bytes", 1000}},
                             Json{{"nominal_gb", 32}, {"cluster_bytes", 131072}},
                             Json{{"nominal_gb", 0}, {"cluster_bytes", 32768}},
                             Json{{"nominal_gb", 2049}, {"cluster_bytes", 32768}}})
        EXPECT_EQ(plan(client, empty_id, 1, card)["reason"], Json::parse(bad)) << card.dump();
    // 512- and 65536-byte clusters on a 1 GB card are accepted.
    for (int cluster : {512, 65536})
        EXPECT_EQ(plan(client, empty_id, 1, {{"nominal_gb", 1}, {"cluster_bytes", cluster}})["outcome"], "plan");
    // A revision ahead of the set's current one is stale too, with current 1.
    EXPECT_EQ(plan(client, empty_id, 2)["reason"], Json::parse(R"({"reason":"stale","current":1})"));

    // A filled set plans one ready row of three splices with a nonzero file size, and no problems.
    auto full = create(client, "Full", true);
    const std::string id = full["set"];
    auto planned = plan(client, id, 1)["plan"];
    ASSERT_EQ(planned["rows"].size(), 1u) << planned.dump();
    EXPECT_EQ(planned["rows"][0]["state"]["state"], "ready");
    EXPECT_EQ(planned["rows"][0]["state"]["splices"], 3);
    EXPECT_GT(planned["rows"][0]["state"]["file_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(planned["problems"], Json::array());

    // A gap, then a profile: warnings, not problems.
    edit(client, id, 1, {{"edit", "move"}, {"from", 1}, {"to", 4}});
    // The move gave revision 2; this settings edit gives revision 3, which the plan below uses.
    edit(client, id, 2, {{"edit", "set_settings"}, {"profile", Json::array()}});
    auto warned = plan(client, id, 3)["plan"];
    // With the only reel in slot 4, the gap warning names the empty slots 1, 2 and 3 and the one
    // move that would close it. The empty profile gives settings_not_applied; neither counts as a
    // problem.
    EXPECT_EQ(warned["warnings"],
              Json::parse(R"([{"warning":"gap","missing":[1,2,3],"moves":[{"from":4,"to":1}]},{"warning":"settings_not_applied"}])"));
    EXPECT_EQ(client.contract_failures(), "");
}

// Exports of one set: files checked with sha256sum and sox, a repeat by receipt, renamed folders,
// refusals before a job starts, a blocked plan, and an unapplied profile.
TEST_F(CardSets, ExportsPublishVerifiedFoldersOfSlotFiles) {
    ProjectClient client(std::nullopt);
    make_project(client);
    auto made = create(client, "Live: Set", true);
    const std::string id = made["set"];
    // Revision 4 by three changes.
    edit(client, id, 1, {{"edit", "reserve"}, {"slot", 1}, {"frames", 10}});
    edit(client, id, 2, {{"edit", "reserve"}, {"slot", 1}, {"frames", 20}});
    edit(client, id, 3, {{"edit", "reserve"}, {"slot", 1}, {"frames", 0}});
    const fs::path into = folder.path() / "exports";
    // The destination folder is made before the export.
    fs::create_directory(into);

    auto result = exported(client, id, 4, into);
    ASSERT_EQ(result["outcome"], "exported") << result.dump();
    // The folder name is the set's name with the colon written as an underscore, followed by " r"
    // and the revision.
    EXPECT_EQ(result["folder"], "Live_ Set r4");
    // The set's settings are still "none", so the export reports no_profile.
    EXPECT_EQ(result["settings"], Json::parse(R"({"state":"no_profile"})"));
    EXPECT_EQ(result["already_published"], false);
    // One filled reel gives one slot file.
    ASSERT_EQ(result["files"].size(), 1u);
    for (const auto& file : result["files"]) {
        const fs::path path = into / "Live_ Set r4" / file["name"].get<std::string>();
        // sha256sum prints the digest first, so cut keeps its 64 hex digits. run keeps the
        // trailing newline, which the expected text adds back. Quoting the path keeps the space in
        // the folder name.
        EXPECT_EQ(run("sha256sum '" + path.string() + "' | cut -c1-64"), file["sha256"].get<std::string>() + "\n");
        EXPECT_EQ(fs::file_size(path), file["bytes"].get<std::uint64_t>());
        // The 16-bit sources come back as 48 kHz stereo 32-bit floating point.
        EXPECT_EQ(run("sox --i -r '" + path.string() + "'"), "48000\n");
        EXPECT_EQ(run("sox --i -c '" + path.string() + "'"), "2\n");
        EXPECT_EQ(run("sox --i -b '" + path.string() + "'"), "32\n");
        EXPECT_NE(run("sox --i -e '" + path.string() + "'").find("Floating Point"), std::string::npos);
    }

    // The same revision again is recognised by its receipt.
    auto again = exported(client, id, 4, into);
    EXPECT_EQ(again["folder"], "Live_ Set r4");
    EXPECT_EQ(again["already_published"], true);
    EXPECT_EQ(again["files"], result["files"]);

    // A folder of that name that is not this export's: the next name.
    const fs::path other = folder.path() / "other";
    // A folder of the export's name that this export did not make leads to the same name with " 2"
    // added.
    fs::create_directories(other / "Live_ Set r4");
    EXPECT_EQ(exported(client, id, 4, other)["folder"], "Live_ Set r4 2");
    const fs::path full = folder.path() / "full";
    fs::create_directories(full / "Live_ Set r4");
    // With the plain name and " 2" through " 99" all taken, there is no name left. exported()
    // still expects the job to start, so this refusal arrives in the job's result.
    for (int n = 2; n <= 99; ++n) fs::create_directories(full / ("Live_ Set r4 " + std::to_string(n)));
    EXPECT_EQ(exported(client, id, 4, full)["reason"],
              Json::parse(R"({"reason":"destination","detail":"The export folder already holds too many folders of that name."})"));

    // Refusals before any job.
    EXPECT_EQ(client.parsed({{"op", "cardset.export"}, {"set", id}, {"revision", 4}, {"card", card32}})["outcome"],
              Json::parse(R"({"outcome":"refused","reason":{"reason":"destination","detail":"No export folder is given to Tessal."}})"));
    // A destination under /Volumes is refused before any job is made.
    EXPECT_EQ(start(client, id, 4, "/Volumes/CARD"),
              Json::parse(R"({"outcome":"refused","reason":{"reason":"destination","detail":"The export folder is a card, which Tessal does not write."}})"));
    const fs::path link = folder.path() / "link";
    // The link points into /Volumes, so this path is refused the same way: the destination is
    // judged after the link is followed.
    fs::create_directory_symlink("/Volumes", link);
    EXPECT_EQ(start(client, id, 4, link / "CARD"),
              Json::parse(R"({"outcome":"refused","reason":{"reason":"destination","detail":"The export folder is a card, which Tessal does not write."}})"));
    // Revision 3 is stale, because the set is at 4.
    EXPECT_EQ(reason(start(client, id, 3, into)), "stale");

    // A reservation too long for its reel blocks the plan and the export.
    edit(client, id, 4, {{"edit", "reserve"}, {"slot", 1}, {"frames", 8388608}});
    // 8388608 frames is far longer than the 0.3-second reel. The edit moves the set to revision 5,
    // the plan lists the problem, and the export is refused as plan_blocked.
    EXPECT_EQ(plan(client, id, 5)["plan"]["problems"][0]["problem"], "reservation_too_large");
    EXPECT_EQ(reason(start(client, id, 5, into)), "plan_blocked");
    // Setting the reservation back to 0 gives revision 6; the profile edit that follows gives
    // revision 7.
    edit(client, id, 5, {{"edit", "reserve"}, {"slot", 1}, {"frames", 0}});

    // A profile is not applied: no options.txt.
    edit(client, id, 6, {{"edit", "set_settings"}, {"profile", {{{"key", "vsop"}, {"value", "1"}}}}});
    auto profiled = exported(client, id, 7, into);
    EXPECT_EQ(profiled["folder"], "Live_ Set r7");
    // A profile makes the export report not_applied, and no options.txt is written.
    EXPECT_EQ(profiled["settings"], Json::parse(R"({"state":"not_applied"})"));
    EXPECT_FALSE(fs::exists(into / "Live_ Set r7" / "options.txt"));
    EXPECT_EQ(client.contract_failures(), "");
}

// A 40-second source keeps the first export rendering while a second start, a cancel and a
// repeated cancel arrive; afterwards the destination is empty and a new export publishes.
TEST_F(CardSets, ASecondExportWaitsItsTurnAndACancelLeavesNothing) {
    ProjectClient client(std::nullopt);
    // Long splices, so that the export is still rendering when the next requests come.
    const auto long_sound = tessal_test::sox_file(folder, "long.wav", "-r 48000 -c 2 -b 16", "synth 40 sine 440");
    // The three imports of the same file form one reel, which the started job's reels count
    // confirms.
    ASSERT_EQ(client.import({long_sound, long_sound, long_sound})["state"], "finished");
    ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", (folder.path() / "Long").string()}}).find("saved"),
              std::string::npos);
    const std::string id = create(client, "Long", true)["set"];
    const fs::path into = folder.path() / "exports";
    fs::create_directory(into);

    auto first = start(client, id, 1, into);
    ASSERT_EQ(first["outcome"], "started") << first.dump();
    EXPECT_EQ(first["reels"], 1);
    const auto job = first.value("job", 0u);
    // While a job runs, another start is refused as busy, and the client state reports exporting.
    EXPECT_EQ(reason(start(client, id, 1, into)), "busy");
    EXPECT_EQ(client.state()["exporting"], true);
    EXPECT_EQ(client.result({{"op", "cardset.cancel"}, {"job", job}}), R"({"op":"cardset.cancel","cancelled":true})");
    // The cancelled job ends in "cancelled" with no result; cancelling it a second time answers
    // false.
    EXPECT_EQ(finish(client, job), Json::parse(R"({"state":"cancelled"})"));
    EXPECT_EQ(client.result({{"op", "cardset.cancel"}, {"job", job}}), R"({"op":"cardset.cancel","cancelled":false})");
    // A cancelled export leaves nothing in the destination, not even a partial folder.
    EXPECT_EQ(names_in(into), std::vector<std::string>{});

    // The next export starts with the next number and publishes.
    auto second = start(client, id, 1, into);
    ASSERT_EQ(second["outcome"], "started") << second.dump();
    // Job numbers are not reused: the next job is the cancelled one's number plus one.
    EXPECT_EQ(second.value("job", 0u), job + 1);
    EXPECT_EQ(finish(client, job + 1)["result"]["folder"], "Long r1");
    EXPECT_EQ(client.contract_failures(), "");
}

// 400 operations, each one seed with one member damaged, must each get a result or one of the two
// read refusals, never any other kind of frame.
TEST_F(CardSets, DamagedRequestsAreAlwaysAnsweredOrRefusedAsInvalid) {
    ProjectClient client(std::nullopt);
    const std::string set = "0123456789abcdef0123456789abcdef";
    // Every seed, and the edit and card objects inside them, has at least one member, so damage()
    // always has a key to replace or erase.
    const std::vector<Json> seeds = {
        {{"op", "cardset.open"}},
        {{"op", "cardset.create"}, {"name", "Live"}, {"fill", true}},
        {{"op", "cardset.edit"}, {"set", set}, {"revision", 1}, {"edit", {{"edit", "assign"}, {"slot", 1}, {"reel", 1}}}},
        {{"op", "cardset.edit"}, {"set", set}, {"revision", 1}, {"edit", {{"edit", "set_settings"}, {"profile", Json::array()}}}},
        {{"op", "cardset.plan"}, {"set", set}, {"revision", 1}, {"card", card32}},
        {{"op", "cardset.export"}, {"set", set}, {"revision", 1}, {"destination", "/tmp"}, {"card", card32}},
        {{"op", "cardset.progress"}, {"job", 1}},
        {{"op", "cardset.cancel"}, {"job", 1}},
    };
    // Values of every JSON type, plus edge numbers such as 4294967296 (2^32), a set id, a path
    // under /Volumes and an op name.
    const std::vector<Json> values = {nullptr, true, -1, 0, 1, 32, 256, 4294967296, 2.5, "", "x", set,
                                      Json::array(), Json::object(), "/Volumes/x", "cardset.open"};
    // A fixed seed makes the same 400 operations on every run.
    std::mt19937 random(31);
    // Replaces, adds or removes one member somewhere in the operation.
    const auto damage = [&](Json op) {
        Json* at = &op;
        // Half the time, the damage goes into the nested edit or card object instead of the
        // operation itself; the else keeps it to one level.
        if (at->contains("edit") && random() % 2 == 0) at = &(*at)["edit"];
        else if (at->contains("card") && random() % 2 == 0) at = &(*at)["card"];
        // The keys are gathered before the change, so a replace or erase picks among the members
        // that were already there.
        std::vector<std::string> keys;
        for (auto it = at->begin(); it != at->end(); ++it) keys.push_back(it.key());
        const auto& value = values[random() % values.size()];
        // 0 replaces a member's value, 1 adds a member named "extra", 2 erases a member.
        switch (random() % 3) {
        case 0: (*at)[keys[random() % keys.size()]] = value; break;
        case 1: (*at)["extra"] = value; break;
        default: at->erase(keys[random() % keys.size()]); break;
        }
        return op;
    };
    for (int i = 0; i < 400; ++i) {
        const Json op = damage(seeds[random() % seeds.size()]);
        // frame() gives the raw frame text, so the check sees the frame kind as well as its
        // contents.
        const auto frame = Json::parse(client.frame(op));
        if (frame["frame"] == "refused") {
            const std::string code = frame["refusal"]["code"];
            EXPECT_TRUE(code == "invalid_operation" || code == "unknown_operation") << op.dump() << " -> " << frame.dump();
        } else {
            EXPECT_EQ(frame["frame"], "result") << op.dump();
        }
    }
    EXPECT_EQ(client.contract_failures(), "");
}

// Three rounds each kill the host at a seeded moment during an export into the same shared folder;
// every final-named folder left there must be complete, and a later export must still publish.
TEST_F(CardSets, AKilledExportLeavesNoHalfFolderAndTheNextExportPublishes) {
    // Two 20-second splices make one 40-second slot file, the duration checked below.
    const auto long_sound = tessal_test::sox_file(folder, "long.wav", "-r 48000 -c 2 -b 16", "synth 20 sine 440");
    const fs::path into = folder.path() / "exports";
    fs::create_directory(into);
    // The fixed seed gives the same kill delays, each from 0 to 299 ms, on every run.
    std::mt19937 random(1708);
    for (int round = 0; round < 3; ++round) {
        ProjectClient client(std::nullopt);
        ASSERT_EQ(client.import({long_sound, long_sound})["state"], "finished");
        // Each round saves to its own project folder, while the export destination is shared, so
        // folders from earlier rounds are checked again.
        const fs::path place = folder.path() / ("Long" + std::to_string(round));
        ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", place.string()}}).find("saved"), std::string::npos);
        const std::string id = create(client, "Long", true)["set"];
        ASSERT_EQ(start(client, id, 1, into)["outcome"], "started");
        // A seeded moment within the render.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        ::kill(client.host().pid(), SIGKILL);
        client.host().finish();

        // Every folder under a final name is complete: its one slot file reads back whole.
        for (const auto& name : names_in(into)) {
            // Names starting with a dot are not final names and are skipped.
            if (name.front() == '.') continue;
            const auto files = names_in(into / name);
            EXPECT_EQ(files, std::vector<std::string>{"mg1.wav"}) << name;
            // sox prints the duration in seconds; its first five characters must read 40.00, which
            // means the file holds both 20-second splices.
            EXPECT_EQ(run("sox --i -D '" + (into / name / "mg1.wav").string() + "'").substr(0, 5), "40.00") << name;
        }
    }
    // A new session exporting into the same destination, after the killed ones, still publishes.
    ProjectClient client(std::nullopt);
    ASSERT_EQ(client.import({long_sound, long_sound})["state"], "finished");
    ASSERT_NE(client.result({{"op", "project.save_as"}, {"folder", (folder.path() / "After").string()}}).find("saved"),
              std::string::npos);
    const std::string id = create(client, "Long", true)["set"];
    auto result = exported(client, id, 1, into);
    EXPECT_EQ(result["outcome"], "exported") << result.dump();
}

}  // namespace cardset_test
