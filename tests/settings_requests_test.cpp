// The `settings` domain through the real binary, without cards: the catalog,
// chord conversions, refused requests, and the settings file the host gives
// from a snapshot store made by the store's own code.
#include "contract_validation.hpp"
#include "host/protocol/settings/testing/options_text.hpp"
#include "host/protocol/settings/testing/snapshots.hpp"
#include "host_process.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace settings_requests_test {

using tessal_test::HostProcess;
using tessal_host::protocol::settings::samples::CardSnapshot;
namespace json = tessal_platform::json;
namespace fs = std::filesystem;
namespace samples = tessal_host::protocol::settings::samples;

namespace {

// A session of the host, past its welcome; `store` names its snapshot store.
class Session {
public:
    // The Environment member is declared before host_, and members are built in the order they are
    // declared, so the snapshot store variable is already set or cleared when HostProcess starts
    // the binary. The body then clears it again, so no process started later inherits a store it
    // did not ask for.
    explicit Session(const std::string& store = "") : environment_(store) {
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        host_.send(tessal_test::hello);
        // The welcome line is read and kept here, so the first ask() reads the answer to its own
        // request and not the greeting.
        welcome_ = host_.line().value_or("");
    }
    // The answer line to one operation.
    std::string ask(const std::string& operation) {
        // Request ids run "s1", "s2", … within one session and grow by one on every ask(),
        // including asks made through result(); refused_line expectations rely on this numbering.
        host_.send(tessal_test::request("s" + std::to_string(++requests_), operation));
        return host_.line().value_or("(no answer)");
    }
    // The `result` member of the answer, as written.
    std::string result(const std::string& operation) {
        const std::string line = ask(operation);
        // parse_ordered keeps the members in the order the host wrote them, so dump() gives text
        // that can be compared with the exact published order.
        auto frame = json::parse_ordered(line);
        // A refused frame, or a line that does not parse, comes back with a marker and the raw
        // line, so a failing EXPECT_EQ shows what the host actually sent.
        if (!frame || !frame->contains("result")) return "(not a result) " + line;
        return (*frame)["result"].dump();
    }

private:
    // The host reads its environment when it starts: the store is named for the start alone.
    struct Environment {
        explicit Environment(const std::string& store) {
            // An empty name clears the variable, so a session without a store never sees one left
            // by an earlier session.
            if (store.empty()) ::unsetenv("TESSAL_SNAPSHOT_STORE");
            else ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
        }
    } environment_;
    HostProcess host_;
    std::string welcome_;
    // Counts the requests sent; the next id is "s" followed by this count plus one.
    int requests_ = 0;
};

// Builds the exact refused frame for a request id. The detail text is the same for every malformed
// operation, whatever shape it has.
std::string refused_line(const std::string& id) {
    return R"({"frame":"refused","id":")" + id +
           R"(","refusal":{"code":"invalid_operation","detail":"data did not match any variant of untagged enum Operation"}})";
}

class SnapshotStoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's own
        // writable buffer.
        std::string pattern = (fs::temp_directory_path() / "tessal-e2e-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The store is opened with the store's own code, and it is held in an optional so that it
        // is made only after dir_ exists.
        auto store = tessal_store::snapshots::SnapshotStore::open(dir_);
        ASSERT_TRUE(store);
        store_.emplace(std::move(*store));
    }
    // Removes the folder and every snapshot stored in it, so each test starts from an empty store.
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the new snapshot's id in hex, or an empty string if storing failed. It uses EXPECT
    // because gtest's ASSERT macros can only be used in functions that return void.
    std::string stored(const CardSnapshot& card) {
        auto id = samples::store_snapshot(*store_, card);
        EXPECT_TRUE(id) << id.error();
        return id ? id->to_hex() : "";
    }

    std::string dir_;
    std::optional<tessal_store::snapshots::SnapshotStore> store_;
};

}  // namespace

// With no store, the host still answers with its catalog. This test checks the groups in order,
// the first and last of the 12 keys, the chord defaults as five-decimal text, and the single
// firmware-defaults profile with an entry for every key.
TEST(SettingsRequests, TheCatalogOfMg204) {
    Session session;
    auto catalog = json::parse_ordered(session.result(R"({"op":"settings.catalog"})"));
    ASSERT_TRUE(catalog);
    const auto& c = *catalog;
    EXPECT_EQ(c["firmware"], "MG204");
    EXPECT_EQ(c["groups"].dump(), R"(["playback","recording","organize_and_cv","morph_chord"])");
    ASSERT_EQ(c["keys"].size(), 12u);
    EXPECT_EQ(c["keys"][0]["key"], "vsop");
    EXPECT_EQ(c["keys"][11]["key"], "mcr3");
    EXPECT_EQ(c["keys"][9]["kind"]["default"], "2.00000");
    EXPECT_EQ(c["keys"][10]["kind"]["default"], "1.50000");
    EXPECT_EQ(c["keys"][11]["kind"]["default"], "1.33333");
    ASSERT_EQ(c["profiles"].size(), 1u);
    EXPECT_EQ(c["profiles"][0]["id"], "firmware_defaults");
    EXPECT_EQ(c["profiles"][0]["entries"].size(), 12u);
    EXPECT_EQ(tessal_test::contract_failures(tessal_test::contract_from_binary(), {{"OperationResult", "", c.dump()}}),
              "");
}

TEST(SettingsRequests, ChordConversions) {
    // These builders splice their text into the JSON without escaping it, so case texts must not
    // contain quotes or backslashes.
    const auto ratio = [](const std::string& text) {
        return R"({"op":"settings.chord","from":{"entry":"ratio","text":")" + text + R"("}})";
    };
    const auto semitones = [](int count, const char* direction) {
        return R"({"op":"settings.chord","from":{"entry":"semitones","semitones":)" + std::to_string(count) +
               R"(,"direction":")" + direction + R"("}})";
    };
    const auto direction = [](const char* ratio, const char* direction) {
        return R"({"op":"settings.chord","from":{"entry":"direction","ratio":")" + std::string(ratio) +
               R"(","direction":")" + direction + R"("}})";
    };
    const auto accepted = [](const char* ratio, const char* direction, const char* placement) {
        return std::string(R"({"op":"settings.chord","outcome":{"outcome":"accepted","ratio":")") + ratio +
               R"(","direction":")" + direction + R"(","placement":)" + placement + "}}";
    };
    const auto refused = [](const char* problem) {
        return std::string(R"({"op":"settings.chord","outcome":{"outcome":"refused","problem":)") + problem + "}}";
    };
    // Each case pairs a request with its exact result. A comma reads as a decimal point. Ratios
    // are truncated, not rounded, to five decimals: "-2.000009" gives -2.00000, and rounding would
    // give -2.00001. A negative sign means reverse. The range ends at ±0.0625 (−48 semitones) and
    // 16 (+48), so semitones(49) is refused. semitones(5) is 2^(5/12) ≈ 1.33484, and 1.5 falls
    // between steps at 7 semitones and 2 cents. A direction entry keeps the ratio and sets its
    // sign.
    const std::pair<std::string, std::string> cases[] = {
        {ratio("1,5"), accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
        {ratio("1.5"), accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
        {ratio("  -2.000009 "), accepted("-2.00000", "reverse", R"({"kind":"exact","semitones":12})")},
        {ratio("0.06249"), refused(R"({"reason":"below_minimum","truncated":"0.06249"})")},
        {ratio("-0,0624999"), refused(R"({"reason":"below_minimum","truncated":"-0.06249"})")},
        {ratio("16.00001"), refused(R"({"reason":"above_maximum"})")},
        {ratio("1.2.3"), refused(R"({"reason":"not_a_number"})")},
        {ratio("x"), refused(R"({"reason":"not_a_number"})")},
        {ratio("    "), refused(R"({"reason":"empty"})")},
        {semitones(49, "forward"), refused(R"({"reason":"semitones_out_of_range"})")},
        {semitones(5, "forward"), accepted("1.33484", "forward", R"({"kind":"exact","semitones":5})")},
        {semitones(-48, "reverse"), accepted("-0.06250", "reverse", R"({"kind":"exact","semitones":-48})")},
        {direction("1.50000", "reverse"), accepted("-1.50000", "reverse", R"({"kind":"between","semitones":7,"cents":2})")},
        {direction("-1.50000", "forward"), accepted("1.50000", "forward", R"({"kind":"between","semitones":7,"cents":2})")},
    };
    // One session answers every case, and all results are validated against the contract in a
    // single call at the end.
    Session session;
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& [operation, want] : cases) {
        const std::string got = session.result(operation);
        EXPECT_EQ(got, want) << operation;
        checks.push_back({"OperationResult", "", got});
    }
    EXPECT_EQ(tessal_test::contract_failures(tessal_test::contract_from_binary(), checks), "");
}

TEST(SettingsRequests, RefusedRequestsAnswerInvalidOperation) {
    const std::string digest(64, 'a');
    // Builds a profile of 17 entries; together with a 33-character value, a null volume, an
    // unpadded ratio, a missing member and an extra one, it makes up the six shapes the reader
    // must refuse.
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"key":"vsop","value":"1"})";
    seventeen += "]";
    const std::string refused[] = {
        R"({"op":"settings.preview","sha256":")" + digest + R"(","profile":)" + seventeen + "}",
        R"({"op":"settings.preview","sha256":")" + digest + R"(","profile":[{"key":"vsop","value":")" +
            std::string(33, '1') + R"("}]})",
        R"({"op":"settings.open","volume":null})",
        R"({"op":"settings.chord","from":{"entry":"direction","ratio":"1.5","direction":"forward"}})",
        R"({"op":"settings.read_card"})",
        R"({"op":"settings.catalog","extra":1})",
    };
    Session session;
    int id = 0;
    for (const auto& operation : refused) {
        // The local id advances exactly as the session's counter does, so the expected frame
        // carries the same id as the request.
        EXPECT_EQ(session.ask(operation), refused_line("s" + std::to_string(++id))) << operation;
    }
    // The session goes on.
    EXPECT_EQ(session.result(R"({"op":"settings.open"})"), R"({"op":"settings.open","file":{"state":"none"}})");
}

// Without a store, there is no settings file, whether or not a volume is named, and a preview is
// refused at file scope with no_file.
TEST(SettingsRequests, WithNothingLearnedThereIsNoFile) {
    Session session;
    const std::string digest(64, 'a');
    EXPECT_EQ(session.result(R"({"op":"settings.open"})"), R"({"op":"settings.open","file":{"state":"none"}})");
    EXPECT_EQ(session.result(R"({"op":"settings.open","volume":")" + digest + R"("})"),
              R"({"op":"settings.open","file":{"state":"none"}})");
    EXPECT_EQ(session.result(R"({"op":"settings.preview","sha256":")" + digest + R"(","profile":[]})"),
              R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"no_file"}]}})");
}

TEST_F(SnapshotStoreFolder, TheNewestCompleteSnapshotIsTheFileOnceAndForAll) {
    const std::string bytes = samples::options_text(4);
    stored({.label = "OLDER", .taken_at_unix_ms = 1'600'000'000'000, .options = "older"});
    stored({.label = "PARTIAL", .taken_at_unix_ms = 1'800'000'000'000, .options = "partial", .partial = true});
    const std::string one = stored({.label = "ONE", .taken_at_unix_ms = 1'700'000'000'500, .options = bytes});
    const std::string two = stored({.label = "TWO", .taken_at_unix_ms = 1'700'000'000'500, .options = bytes + "x"});
    // Ids come from the stored content, so the test works out at run time which of the two tied
    // snapshots is expected to win.
    const bool one_first = one < two;

    Session session(dir_);
    auto file = json::parse_ordered(session.result(R"({"op":"settings.open"})"));
    ASSERT_TRUE(file);
    const auto& f = (*file)["file"];
    EXPECT_EQ(f["state"], "file");
    EXPECT_EQ(f["sha256"], tessal_platform::sha256_hex(one_first ? bytes : bytes + "x"));
    EXPECT_EQ(f["header"].dump(), R"(["0","45875","2","3"])");
    // read_at_unix_s is the snapshot time in whole seconds: 1 700 000 000 500 ms gives 1700000000.
    EXPECT_EQ(f["origin"].dump(), std::string(R"({"origin":"snapshot","card":")") + (one_first ? "ONE" : "TWO") +
                                      R"(","snapshot":")" + (one_first ? one : two) + R"(","read_at_unix_s":1700000000})");
    EXPECT_EQ(tessal_test::contract_failures(tessal_test::contract_from_binary(),
                                             {{"OperationResult", "", file->dump()}}),
              "");

    // A newer snapshot stored meanwhile reaches the host only through a capture or a write.
    stored({.label = "NEWER", .taken_at_unix_ms = 1'750'000'000'000, .options = "1 2\n"});
    // The same host still reports the snapshot it picked first, because the file is chosen once
    // per process.
    EXPECT_EQ((*json::parse_ordered(session.result(R"({"op":"settings.open"})")))["file"]["origin"]["card"],
              one_first ? "ONE" : "TWO");
    // A fresh host finds it.
    Session fresh(dir_);
    // A new process reads the store again and picks NEWER, which at 1.75e12 ms is newer than the
    // earlier pick and is not partial.
    EXPECT_EQ((*json::parse_ordered(fresh.result(R"({"op":"settings.open"})")))["file"]["origin"]["card"], "NEWER");
}

// An empty store at start-up means no file for the whole process, even after a snapshot is added
// later.
TEST_F(SnapshotStoreFolder, AStoreWithoutSnapshotsGivesNoFileForTheWholeProcess) {
    Session session(dir_);
    EXPECT_EQ(session.result(R"({"op":"settings.open"})"), R"({"op":"settings.open","file":{"state":"none"}})");
    // No time is given, so the snapshot keeps the default timestamp of CardSnapshot.
    stored({.label = "LATER", .options = "1 2\n"});
    EXPECT_EQ(session.result(R"({"op":"settings.open"})"), R"({"op":"settings.open","file":{"state":"none"}})");
}

// The newest snapshot, HASNT, has no options file, so the state is missing, with HASNT as the
// origin. The older snapshot HAS, which does have the file, is not used in its place, and a
// preview is still refused with no_file.
TEST_F(SnapshotStoreFolder, TheNewestSnapshotOfACardWithoutTheFileIsMissing) {
    stored({.label = "HAS", .taken_at_unix_ms = 1000, .options = "1 2\n"});
    const std::string id = stored({.label = "HASNT", .taken_at_unix_ms = 2000, .other_files = {"mg1.wav"}});
    Session session(dir_);
    EXPECT_EQ(session.result(R"({"op":"settings.open"})"),
              R"({"op":"settings.open","file":{"state":"missing","origin":{"origin":"snapshot","card":"HASNT","snapshot":")" +
                  id + R"(","read_at_unix_s":2}}})");
    EXPECT_EQ(session.result(R"({"op":"settings.preview","sha256":")" + std::string(64, 'a') + R"(","profile":[]})"),
              R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"no_file"}]}})");
}

}  // namespace settings_requests_test
