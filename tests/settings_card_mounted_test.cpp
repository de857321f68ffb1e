// The card road of the settings editor through the real binary: cards are
// FAT32 images whose files mtools placed before the stand-in attached them
// under /Volumes; `card.volumes` gives the key, `settings.read_card` reads the
// card's settings file, `settings.open` and `settings.preview` work on it.
#include "contract_validation.hpp"
#include "host/protocol/settings/testing/options_text.hpp"
#include "host_process.hpp"
#include "platform/json.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace settings_card_mounted_test {

using tessal_test::HostProcess;
using tessal_testing::AttachedCard;
namespace json = tessal_platform::json;
namespace fs = std::filesystem;
namespace samples = tessal_host::protocol::settings::samples;

namespace {

// Each Session runs its own host process, sends the hello when constructed, and keeps every result
// it reads so they can all be checked against the contract at the end.
class Session {
public:
    Session() {
        host_.send(tessal_test::hello);
        // If no line arrives, the welcome is left empty rather than failing the constructor.
        welcome_ = host_.line().value_or("");
    }
    // The `result` member of the answer, as written.
    std::string result(const std::string& operation) {
        // Request ids are c1, c2 and so on, one per call for the life of the session.
        host_.send(tessal_test::request("c" + std::to_string(++requests_), operation));
        const std::string line = host_.line(40000).value_or("(no answer)");
        auto frame = json::parse_ordered(line);
        // A refusal, a fault or a missing answer comes back as this prefixed line and is not
        // recorded, so only real results go through the contract check.
        if (!frame || !frame->contains("result")) return "(not a result) " + line;
        // The parse keeps member order, which lets callers compare the dump with literal JSON
        // strings.
        results_.push_back((*frame)["result"].dump());
        return results_.back();
    }
    // The volume key `card.volumes` gives the card.
    std::string key_of(const AttachedCard& card) {
        // Each call sends a fresh card.volumes request; if the listing doesn't parse or no volume
        // matches, the key is empty.
        auto listing = json::parse_ordered(result(R"({"op":"card.volumes"})"));
        if (!listing) return "";
        for (const auto& v : (*listing)["volumes"])
            if (v.value("device_identifier", "") == card.device().substr(5)) return v["key"];
        return "";
    }
    std::string read_card(const std::string& key) {
        return result(R"({"op":"settings.read_card","volume":")" + key + R"("})");
    }
    // An empty key leaves out the volume member, so the host falls back to the card it read last.
    std::string open(const std::string& key = "") {
        return result(key.empty() ? R"({"op":"settings.open"})" : R"({"op":"settings.open","volume":")" + key + R"("})");
    }
    // The profile is raw JSON array text; the default "[]" asks for no changes.
    std::string preview(const std::string& sha256, const std::string& key = "", const std::string& profile = "[]") {
        return result(R"({"op":"settings.preview","sha256":")" + sha256 + R"(","profile":)" + profile +
                      (key.empty() ? "" : R"(,"volume":")" + key + "\"") + "}");
    }
    // Every result so far against the published contract.
    std::string contract_failures() const {
        std::vector<tessal_test::SchemaCheck> checks;
        for (const auto& r : results_) checks.push_back({"OperationResult", "", r});
        return tessal_test::contract_failures(tessal_test::contract_from_binary(), checks);
    }

private:
    HostProcess host_;
    std::string welcome_;
    int requests_ = 0;
    std::vector<std::string> results_;
};

const std::string read_found = R"({"op":"settings.read_card","outcome":{"outcome":"read","found":true}})";

// If the result doesn't parse, an empty value comes back, so the comparisons that follow fail
// instead of reading a missing member.
json::Ordered file_of(const std::string& open_result) {
    auto parsed = json::parse_ordered(open_result);
    return parsed ? (*parsed)["file"] : json::Ordered();
}

class SettingsCard : public ::testing::Test {
protected:
    // Clearing TESSAL_SNAPSHOT_STORE keeps a store from the surrounding environment out of the
    // host; mkdtemp fills in the X's inside pattern itself.
    void SetUp() override {
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        std::string pattern = (fs::temp_directory_path() / "tessal-e2e-settings-card-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // Cards are detached before their images' folder is removed.
    void TearDown() override {
        cards_.clear();
        fs::remove_all(dir_);
    }

    // On failure the error is recorded and an empty path is returned.
    std::string image(const std::string& stem, std::uint32_t serial) {
        auto made = tessal_testing::make_card_image(dir_ + "/" + stem + ".img", {.serial = serial});
        EXPECT_TRUE(made) << made.error();
        return made.value_or("");
    }
    void put(const std::string& image, const std::string& name, const std::string& bytes) {
        auto put = tessal_testing::put_file(image, name, bytes);
        ASSERT_TRUE(put) << put.error();
    }
    // The card name gets the process id appended, so runs at the same time don't collide; a deque
    // keeps earlier references valid as more cards are pushed.
    AttachedCard& attach(const std::string& image, const std::string& stem) {
        auto attached = AttachedCard::attach(image, {.name = stem + std::to_string(::getpid())});
        EXPECT_TRUE(attached) << attached.error();
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }
    // The card's file as mtools reads it out of the image, and sha256sum's digest of it.
    std::string sha256sum_from_image(const std::string& image, const std::string& name) {
        const std::string out = dir_ + "/copied-" + name;
        auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-n", "-i", image, "::" + name, out});
        EXPECT_EQ(copied.status, 0) << copied.err;
        auto sum = tessal_testing::run_program({"/usr/bin/sha256sum", out});
        EXPECT_EQ(sum.status, 0) << sum.err;
        return sum.out.substr(0, 64);
    }

    std::string dir_;
    std::deque<AttachedCard> cards_;
};

}  // namespace

// The 64-character key confirms the listing found the card.
TEST_F(SettingsCard, TheCardRoadFromTheListingToAPreview) {
    const std::string img = image("road", 0x5E771);
    put(img, "options.txt", samples::options_text(11, "1"));
    auto& card = attach(img, "SETROAD");
    Session session;
    const std::string key = session.key_of(card);
    ASSERT_EQ(key.size(), 64u);

    EXPECT_EQ(session.read_card(key), read_found);
    const auto file = file_of(session.open(key));
    ASSERT_EQ(file["state"], "file") << file.dump();
    const std::string digest = sha256sum_from_image(img, "options.txt");
    EXPECT_EQ(file["sha256"], digest);
    EXPECT_EQ(file["size"], samples::options_text(11, "1").size());
    EXPECT_EQ(file["header"].dump(), R"(["0","45875","2","3","4","5","6","7"])");
    EXPECT_EQ(file["firmware"].dump(), R"({"claim":"version","version":204})");
    EXPECT_EQ(file["unknown_lines"], 1);
    ASSERT_EQ(file["settings"].size(), 12u);
    EXPECT_EQ(file["settings"][0].dump(), R"({"key":"vsop","current":{"status":"value","line":3,"text":"1"}})");
    EXPECT_EQ(file["origin"]["origin"], "card");
    EXPECT_EQ(file["origin"]["card"], "SETROAD" + std::to_string(::getpid()));
    // Without a volume the host gives the same file.
    EXPECT_EQ(file_of(session.open()), file);

    // An empty profile changes nothing: no rows, all 12 settings untouched, and the digest
    // afterwards equals the one before.
    const auto preview = json::parse_ordered(session.preview(digest, key));
    ASSERT_TRUE(preview);
    EXPECT_EQ((*preview)["preview"]["outcome"], "diff");
    EXPECT_EQ((*preview)["preview"]["rows"].dump(), "[]");
    EXPECT_EQ((*preview)["preview"]["untouched_settings"], 12);
    EXPECT_EQ((*preview)["preview"]["sha256_after"], digest);

    const auto changed = json::parse_ordered(
        session.preview(digest, key, R"([{"key":"mcr1","value":"-2.00000"},{"key":"vsop","value":"1"}])"));
    EXPECT_EQ((*changed)["preview"]["rows"].dump(),
              R"([{"key":"vsop","line":3,"before":"1","after":"1","changed":false},)"
              R"({"key":"mcr1","line":12,"before":"2.00000","after":"-2.00000","changed":true}])");

    // The card is changed behind the host's back, then read again: the first digest is stale.
    ASSERT_EQ(tessal_testing::diskutil({"unmount", card.device()}).status, 0);
    // The file is rewritten while the card is unmounted, so the host never sees the change happen.
    put(img, "options.txt", samples::options_text(3, "2"));
    ASSERT_EQ(tessal_testing::diskutil({"mount", card.device()}).status, 0);
    // Remounting keeps the same volume key, and reading the card again brings in the new file.
    EXPECT_EQ(session.key_of(card), key);
    EXPECT_EQ(session.read_card(key), read_found);
    // A preview made against the old digest is refused as stale.
    EXPECT_EQ(session.preview(digest, key, R"([{"key":"vsop","value":"9"}])"),
              R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"stale"}]}})");
    // A new open reports the digest of the file now on the card.
    EXPECT_EQ(file_of(session.open(key))["sha256"], sha256sum_from_image(img, "options.txt"));

    EXPECT_EQ(session.contract_failures(), "");
}

// Reading card b after card a replaces it: open with a's key finds nothing, while open with no key
// and open with b's key both give b's file.
TEST_F(SettingsCard, ACardReadReplacesTheCardReadBeforeIt) {
    const std::string img_a = image("a", 0x5E7A), img_b = image("b", 0x5E7B);
    put(img_a, "options.txt", samples::options_text(3, "1"));
    put(img_b, "options.txt", samples::options_text(3, "2"));
    auto& a = attach(img_a, "SETA");
    auto& b = attach(img_b, "SETB");
    Session session;
    const std::string key_a = session.key_of(a);
    const std::string key_b = session.key_of(b);
    EXPECT_EQ(session.read_card(key_a), read_found);
    EXPECT_EQ(session.read_card(key_b), read_found);
    EXPECT_EQ(session.open(key_a), R"({"op":"settings.open","file":{"state":"none"}})");
    const auto unkeyed = file_of(session.open());
    EXPECT_EQ(unkeyed["sha256"], sha256sum_from_image(img_b, "options.txt"));
    EXPECT_EQ(unkeyed["origin"]["card"], "SETB" + std::to_string(::getpid()));
    EXPECT_EQ(file_of(session.open(key_b)), unkeyed);
    EXPECT_EQ(session.contract_failures(), "");
}

// A folder named options.txt is reported as not found and missing, while a file that is too large
// is found but unreadable; an unknown key gives no_such_card.
TEST_F(SettingsCard, AFolderNamedOptionsTxtAndAFileTooLarge) {
    const std::string img_f = image("folder", 0x5E7F), img_l = image("large", 0x5E71);
    auto made = tessal_testing::run_program({"/usr/bin/mmd", "-i", img_f, "::options.txt"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string large = samples::options_text();
    // The sample is padded with spaces to 70,000 bytes, which puts it over the size the host will
    // read.
    large.resize(70'000, ' ');
    put(img_l, "options.txt", large);
    auto& folder = attach(img_f, "SETF");
    auto& too_large = attach(img_l, "SETL");
    Session session;
    const std::string key_f = session.key_of(folder);
    const std::string key_l = session.key_of(too_large);

    // The preview's digest is arbitrary, since the refusal comes from the missing file before any
    // digest is compared.
    EXPECT_EQ(session.read_card(key_f), R"({"op":"settings.read_card","outcome":{"outcome":"read","found":false}})");
    const auto missing = file_of(session.open(key_f));
    EXPECT_EQ(missing["state"], "missing");
    EXPECT_EQ(missing["origin"]["origin"], "card");
    EXPECT_EQ(missing["origin"]["card"], "SETF" + std::to_string(::getpid()));
    EXPECT_EQ(session.preview(std::string(64, 'a'), key_f),
              R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"no_file"}]}})");

    EXPECT_EQ(session.read_card(key_l), read_found);
    EXPECT_EQ(session.open(key_l), R"({"op":"settings.open","file":{"state":"unreadable","reason":"too_large"}})");
    EXPECT_EQ(session.preview(sha256sum_from_image(img_l, "options.txt"), key_l),
              R"({"op":"settings.preview","preview":{"outcome":"refused","issues":[{"scope":"file","problem":"too_large"}]}})");

    EXPECT_EQ(session.read_card(std::string(64, '0')),
              R"({"op":"settings.read_card","outcome":{"outcome":"no_such_card"}})");
    EXPECT_EQ(session.contract_failures(), "");
}

}  // namespace settings_card_mounted_test
