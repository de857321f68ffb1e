// `card.volumes` through the real binary, over cards the disk-tool stand-in
// attaches under /Volumes. Other test runs may have cards there too: each
// test finds its own cards by their device identifiers.
#include "contract_validation.hpp"
#include "host_process.hpp"
#include "platform/json.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>

namespace card_volumes_mounted_test {

using tessal_test::HostProcess;
using tessal_testing::AttachedCard;
namespace fs = std::filesystem;
namespace json = tessal_platform::json;

namespace {

// A session of the host, past its welcome.
class Session {
public:
    Session() {
        host_.send(tessal_test::hello);
        welcome_ = host_.line().value_or("");
    }
    pid_t pid() const { return host_.pid(); }

    // The answer line to one card.volumes.
    std::string volumes(int timeout_ms = 40000) {
        host_.send(tessal_test::request("v" + std::to_string(++requests_), R"({"op":"card.volumes"})"));
        return host_.line(timeout_ms).value_or("(no answer)");
    }

private:
    HostProcess host_;
    std::string welcome_;
    int requests_ = 0;
};

// The listed volume with this device identifier, as it was written; none when absent.
std::vector<json::Ordered> entries_of(const std::string& line, const AttachedCard& card) {
    std::vector<json::Ordered> out;
    auto frame = json::parse_ordered(line);
    if (!frame || !(*frame).contains("result")) return out;
    for (const auto& v : (*frame)["result"]["volumes"])
        if (v.value("device_identifier", "") == card.device().substr(5)) out.push_back(v);
    return out;
}

std::optional<json::Ordered> entry_of(const std::string& line, const AttachedCard& card) {
    auto all = entries_of(line, card);
    if (all.size() != 1) return std::nullopt;
    return all[0];
}

// Where each card appears in the answer.
std::size_t index_of(const std::string& line, const AttachedCard& card) {
    auto frame = json::parse_ordered(line);
    const auto& volumes = (*frame)["result"]["volumes"];
    for (std::size_t i = 0; i < volumes.size(); ++i)
        if (volumes[i].value("device_identifier", "") == card.device().substr(5)) return i;
    return std::string::npos;
}

// The volume key as a client would compute it: Python's hashlib over the
// stand-in's own answer to `info -plist`.
std::string python_key(const std::string& mount_path) {
    const char* script =
        "import hashlib, plistlib, subprocess, sys\n"
        "tool, mount = sys.argv[1], sys.argv[2]\n"
        "info = plistlib.loads(subprocess.run([tool, 'info', '-plist', mount], capture_output=True, check=True).stdout)\n"
        "data = b'tessal.volume.key.v1\\0' + mount.encode() + b'\\0' + info['VolumeUUID'].encode() + b'\\0'\n"
        "data += info['Size'].to_bytes(8, 'big')\n"
        "print(hashlib.sha256(data).hexdigest())\n";
    auto run = tessal_testing::run_program({"/usr/bin/python3", "-c", script, tessal_testing::diskutil_tool, mount_path});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, 64);
}

// The mount path the stand-in reports now.
std::string mount_path_of(const AttachedCard& card) {
    auto run = tessal_testing::run_program({"/usr/bin/python3", "-c",
                                            "import plistlib, subprocess, sys\n"
                                            "out = subprocess.run([sys.argv[1], 'info', '-plist', sys.argv[2]], "
                                            "capture_output=True, check=True).stdout\n"
                                            "print(plistlib.loads(out)['MountPoint'], end='')\n",
                                            tessal_testing::diskutil_tool, card.device()});
    return run.out;
}

class CardVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-e2e-cards-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        cards_.clear();
        for (const auto& path : cleanup_) {
            ::umount2(path.c_str(), MNT_DETACH);
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        fs::remove_all(dir_);
    }

    AttachedCard& card(const std::string& name, tessal_testing::ImageOptions image = {},
                       tessal_testing::AttachOptions attach = {}) {
        auto made = tessal_testing::make_card_image(dir_ + "/" + std::to_string(cards_.size()) + ".img", image);
        EXPECT_TRUE(made) << made.error();
        attach.name = name;
        auto attached = AttachedCard::attach(*made, attach);
        EXPECT_TRUE(attached) << attached.error();
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }

    // A name no other test run uses.
    static std::string unique(const std::string& stem) { return stem + std::to_string(::getpid()); }

    std::string dir_;
    std::deque<AttachedCard> cards_;
    std::vector<std::string> cleanup_;  // /Volumes entries this test made
};

}  // namespace

TEST_F(CardVolumes, OneFat32CardWithItsKeyMembersInOrder) {
    const auto& mg = card("MGCARD");
    Session session;
    const std::string line = session.volumes();
    const auto entry = entry_of(line, mg);
    ASSERT_TRUE(entry) << line;
    const std::string key = python_key(mg.mount_path());
    EXPECT_EQ(entry->dump(),
              R"({"key":")" + key + R"(","label":"MGCARD","device_identifier":")" + mg.device().substr(5) +
                  R"(","filesystem":"fat32","fskit":true,"removable":true,"read_only":false,"media_mib":64,)"
                  R"("verdict":{"status":"supported","direct_publication":true}})");
    const std::string result = (*json::parse_ordered(line))["result"].dump();
    EXPECT_EQ(tessal_test::contract_failures(tessal_test::contract_from_binary(), {{"OperationResult", "", result}}),
              "");
}

TEST_F(CardVolumes, OtherFatsFixedMediaAndExfatAreRefusedWithTheirSentences) {
    const auto& fat16 = card("FAT16", {.fat = 16});
    const auto& fat12 = card("FAT12", {.fat = 12});
    const auto& fixed = card("FIXED", {}, {.fixed = true});
    const auto& exfat = card("EXFAT", {.fat = 0});
    Session session;
    const std::string line = session.volumes();
    auto verdict_of = [&](const AttachedCard& c) {
        auto entry = entry_of(line, c);
        return entry ? (*entry)["filesystem"].dump() + " " + (*entry)["verdict"].dump() : "(not listed)";
    };
    EXPECT_EQ(verdict_of(fat16),
              R"("fat16" {"status":"refused","reason":"fat16","explanation":"This card is formatted as FAT16. )"
              R"(Tessal works with FAT32 cards only, because that is the format the Morphagene and Tessal's tests use."})");
    EXPECT_EQ(verdict_of(fat12),
              R"("other" {"status":"refused","reason":"fat_unrecognised","explanation":"This volume is a FAT variant )"
              R"(Tessal has not measured (subtype 0), so Tessal will not inspect or write it."})");
    EXPECT_EQ(verdict_of(fixed),
              R"("fat32" {"status":"refused","reason":"fixed_media","explanation":"This volume is on a fixed drive, )"
              R"(not on removable media, so Tessal does not treat it as a Morphagene card."})");
    EXPECT_EQ(verdict_of(exfat),
              R"("exfat" {"status":"refused","reason":"exfat","explanation":"This card is formatted as exFAT. The )"
              R"(Morphagene reads FAT32 cards only, so Tessal will not inspect or write it. Format the card as FAT32 )"
              R"((MS-DOS) in Disk Utility after copying anything you want to keep."})");
    EXPECT_EQ((*entry_of(line, fixed))["removable"], false);
}

TEST_F(CardVolumes, OnlyMountRootsOfFatVolumesInPathOrder) {
    const auto& b = card(unique("TESSAL B "));
    const auto& a = card(unique("TESSAL A "));
    const std::string tmpfs = "/Volumes/" + unique("tessal tmpfs ");
    const std::string empty = "/Volumes/" + unique("tessal empty ");
    const std::string link = "/Volumes/" + unique("tessal link ");
    cleanup_ = {tmpfs, empty, link};
    fs::create_directory(tmpfs);
    ASSERT_EQ(::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=1m"), 0);
    fs::create_directory(empty);
    fs::create_directory_symlink(a.mount_path(), link);

    Session session;
    const std::string line = session.volumes();
    EXPECT_EQ(entries_of(line, a).size(), 1u) << line;  // not again through the link
    EXPECT_EQ(entries_of(line, b).size(), 1u) << line;
    EXPECT_LT(index_of(line, a), index_of(line, b));
    auto parsed = json::parse_ordered(line);
    ASSERT_TRUE(parsed) << line;
    for (const auto& v : (*parsed)["result"]["volumes"])
        EXPECT_EQ(std::string(v["label"]).find("tessal "), std::string::npos) << v.dump();
}

TEST_F(CardVolumes, TheKeyFollowsTheMountPath) {
    const std::string name = unique("MGKEY");
    const auto& c = card(name);
    Session session;
    const auto first = entry_of(session.volumes(), c);
    ASSERT_TRUE(first);

    // Unmounted and mounted again at the same place (read-only, as a verification does).
    ASSERT_EQ(tessal_testing::diskutil({"unmount", c.device()}).status, 0);
    ASSERT_EQ(tessal_testing::diskutil({"mount", "readOnly", "nobrowse", c.device()}).status, 0);
    const auto again = entry_of(session.volumes(), c);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["key"], (*first)["key"]);
    EXPECT_EQ((*again)["read_only"], true);

    // With its folder taken, the card comes back as "NAME 1": another key.
    ASSERT_EQ(tessal_testing::diskutil({"unmount", c.device()}).status, 0);
    cleanup_ = {"/Volumes/" + name};
    fs::create_directory("/Volumes/" + name);
    ASSERT_EQ(tessal_testing::diskutil({"mount", c.device()}).status, 0);
    EXPECT_EQ(mount_path_of(c), "/Volumes/" + name + " 1");
    const auto moved = entry_of(session.volumes(), c);
    ASSERT_TRUE(moved);
    EXPECT_NE((*moved)["key"], (*first)["key"]);
    EXPECT_EQ((*moved)["key"], python_key("/Volumes/" + name + " 1"));
}

TEST_F(CardVolumes, AToolHangingOnTheSecondOfThreeCardsMakesTheListingUnavailable) {
    card(unique("TESSAL HANG 1 "));
    const auto& second = card(unique("TESSAL HANG 2 "));
    card(unique("TESSAL HANG 3 "));
    Session session;
    const std::string before = session.volumes();
    ASSERT_TRUE(entry_of(before, second)) << before;

    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", second.mount_path(), "hang", "--caller",
                                        std::to_string(session.pid())})
                  .status,
              0);
    EXPECT_EQ(session.volumes(), R"({"frame":"refused","id":"v2","refusal":{"code":"unavailable"}})");
    // The hung run was killed and reaped.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));  // state, then the parent's pid
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        EXPECT_NE(parent, session.pid()) << "a child of the host is left: " << stat;
    }

    // Once the tool answers again, so does the listing, with the same keys.
    ASSERT_EQ(tessal_testing::diskutil({"fault", "info", second.mount_path(), "none"}).status, 0);
    const std::string after = session.volumes();
    ASSERT_TRUE(entry_of(after, second)) << after;
    EXPECT_EQ((*entry_of(after, second))["key"], (*entry_of(before, second))["key"]);
}

}  // namespace card_volumes_mounted_test
