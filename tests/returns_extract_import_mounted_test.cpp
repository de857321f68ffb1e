// A returned reel taken apart and brought home through the real binary: its
// splices extracted as files into the returns folder, and the reel imported
// into the open reel with the names the module dropped.
#include "returns_client.hpp"
#include "tests/support/strace.hpp"

namespace tessal_test::returns::returns_extract_import_mounted_test {
namespace {

// Whether the data chunk of each extracted file holds exactly frames
// [start, end) of the data chunk of `reel`; python prints what differs.
const char* same_frames = R"(
import struct, sys
def data(path):
    b = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(b):
        cid, size = b[at:at+4], struct.unpack('<I', b[at+4:at+8])[0]
        if cid == b'data':
            return b[at+8:at+8+size]
        at += 8 + size + (size & 1)
    raise SystemExit(path + ': no data chunk')
reel = data(sys.argv[1])
for arg in sys.argv[2:]:
    path, start, end = arg.rsplit(':', 2)
    if data(path) != reel[int(start)*8:int(end)*8]:
        print(path + ' differs')
)";

TEST_F(ReturnCards, AReturnedReelIsExtractedSpliceBySpliceAndImportedWithItsNames) {
    const Bytes samples = noise_bytes(6000, 5);
    const std::string img = image(0x4D470533);
    put(img, "mg1.wav", module_reel(samples, {2000, 4000}, {{0, "Snare"}}));
    const std::string sixteen = dir_ / "sixteen.wav";
    shell("sox -D -n -b 16 -r 48000 -c 2 '" + sixteen + "' synth 0.05 sine 440");
    put(img, "mg5.wav", shell("cat '" + sixteen + "'"));
    put(img, "mg2.wav", module_reel(noise_bytes(5000, 6), {1000, 2000, 3000, 4000}));

    ReelClient c;
    std::string before, after;
    {
        auto& card = attach(img);
        before = capture(c, card);
        detach();
    }
    // The module rewrote the reel without its labels.
    const Bytes returned = module_reel(samples, {2000, 4000});
    put(img, "mg1.wav", returned);
    {
        auto& card = attach(img);
        after = capture(c, card);
        detach();
    }
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    const Json extract = {{"op", "return.extract"}, {"before", before}, {"after", after}, {"slot", 1}};

    // The returns folder is read from the host's environment.
    EXPECT_EQ(c.refusal(extract)["code"], "unavailable");
    EXPECT_EQ(c.contract_failures(), "");
    const std::string returns = dir_ / "returns";
    ::setenv("TESSAL_RETURN_FOLDER", returns.c_str(), 1);
    ReelClient e;
    auto got = e.result(extract)["outcome"];
    ASSERT_EQ(got.value("status", ""), "extracted") << got.dump();
    const std::string folder = label() + " " + after.substr(0, 8);
    EXPECT_EQ(got["folder"], folder);
    const std::vector<std::string> names = {"mg1-01.wav", "mg1-02 Snare.wav", "mg1-03.wav"};
    ASSERT_EQ(got["files"].size(), 3u) << got.dump();
    std::string check = "python3 -c \"$SAME_FRAMES\" '" + (dir_ / "returned.wav") + "'";
    {
        std::ofstream out(dir_ / "returned.wav", std::ios::binary);
        out << text_of(returned);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = returns + "/" + folder + "/" + names[i];
        EXPECT_EQ(got["files"][i]["name"], names[i]);
        EXPECT_EQ(got["files"][i]["frames"], 2000);
        EXPECT_EQ(got["files"][i]["sha256"], sha256sum(path));
        check += " '" + path + ":" + std::to_string(2000 * i) + ":" + std::to_string(2000 * (i + 1)) + "'";
    }
    ::setenv("SAME_FRAMES", same_frames, 1);
    EXPECT_EQ(shell(check), "");
    ::unsetenv("SAME_FRAMES");
    std::size_t in_folder = 0;
    for (const auto& entry : std::filesystem::directory_iterator(returns + "/" + folder)) in_folder += entry.exists();
    EXPECT_EQ(in_folder, 3u);

    EXPECT_EQ(e.result(extract)["outcome"]["folder"], folder + " 2");
    EXPECT_EQ(e.result(extract)["outcome"]["folder"], folder + " 3");
    Json other = extract;
    other["slot"] = 5;
    e.result(other);
    EXPECT_NE(e.last_line().find(R"("outcome":{"status":"not_extractable","explanation":"This reel is not 32-bit )"
                                 R"(float stereo at 48 kHz. Import it as a source instead."})"),
              std::string::npos)
        << e.last_line();
    other["slot"] = 7;
    EXPECT_EQ(e.result(other)["outcome"].dump(), R"({"status":"not_found"})");

    // Import into the open reel: one undo step that carries the name back.
    auto wait_import = [&](std::uint32_t job) {
        for (int i = 0; i < 12000; ++i) {
            auto state = e.result({{"op", "return.import_status"}, {"job", job}})["state"];
            if (state.value("state", "") != "working") return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Json();
    };
    const Json empty_at = e.at();
    const Json import = {{"op", "return.import"}, {"before", before}, {"after", after}, {"slot", 1},
                         {"at", empty_at}, {"how", "revision"}};
    auto started = e.result(import)["outcome"];
    ASSERT_EQ(started.value("outcome", ""), "started") << started.dump();
    auto imported = wait_import(started["job"]);
    ASSERT_EQ(imported.value("state", ""), "imported") << imported.dump();
    EXPECT_EQ(imported["outcome"], "revision");
    EXPECT_EQ(imported["splices"], 3);
    EXPECT_EQ(imported["named"], 1);
    auto splices = e.splices();
    ASSERT_EQ(splices["rows"].size(), 3u) << splices.dump();
    EXPECT_EQ(splices["rows"][0]["label"], "");
    EXPECT_EQ(splices["rows"][1]["label"], "Snare") << splices.dump();

    // The import was at a revision that is gone now: refused, no job used.
    EXPECT_EQ(e.refusal(import)["code"], "stale_revision");
    Json again = import;
    again["at"] = e.at();
    const std::uint32_t first_job = started["job"];
    started = e.result(again)["outcome"];
    ASSERT_EQ(started.value("job", 0u), first_job + 1) << started.dump();
    auto current = wait_import(started["job"]);
    EXPECT_EQ(current["outcome"], "already_current") << current.dump();

    e.result({{"op", "reel.undo"}, {"at", e.at()}});
    EXPECT_EQ(e.splices()["total"], 0);

    // As a source: its splices follow the reel's own, named the same way.
    Json as_source = import;
    as_source["at"] = e.at();
    as_source["how"] = "source";
    started = e.result(as_source)["outcome"];
    ASSERT_EQ(started.value("outcome", ""), "started") << started.dump();
    auto added = wait_import(started["job"]);
    EXPECT_EQ(added["outcome"], "added") << added.dump();
    EXPECT_EQ(e.splices()["rows"][1]["label"], "Snare");

    // Fourteen more make seventeen: the first job is pushed out of the table.
    for (int i = 0; i < 14; ++i) {
        Json next = import;
        next["at"] = e.at();
        started = e.result(next)["outcome"];
        ASSERT_EQ(started.value("outcome", ""), "started") << started.dump();
        ASSERT_EQ(wait_import(started["job"]).value("state", ""), "imported");
    }
    EXPECT_EQ(e.result({{"op", "return.import_status"}, {"job", first_job}})["state"].dump(), R"({"state":"unknown"})");
    EXPECT_EQ(e.result({{"op", "return.import_status"}, {"job", first_job + 1}})["state"]["state"], "imported");

    // Publishing fails at the second of five files (the serving thread's
    // second hard link): the first file stays, alone in its folder.
    const auto folder_count = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(returns)) n += entry.is_directory();
        return n;
    };
    ASSERT_EQ(folder_count(), 3u);
    Json five = extract;
    five["slot"] = 2;
    {
        ReelClient traced(tessal_testing::strace(
            {"-f", "-qq", "-o", "/dev/null", "-e", "trace=link", "-e", "inject=link:error=EIO:when=2"}));
        auto failed = traced.result(five)["outcome"];
        EXPECT_EQ(failed.value("status", ""), "failed") << failed.dump();
        EXPECT_EQ(failed["published"], 1);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(returns + "/" + folder + " 4"))
            left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"mg2-01.wav"});
        EXPECT_EQ(traced.contract_failures(), "");
    }

    // A stored copy that no longer has its digest: nothing is published, no folder made.
    const std::string blob = dir_ / ("store/blobs/" + sha256sum(dir_ / "returned.wav").substr(0, 2) + "/" +
                                     sha256sum(dir_ / "returned.wav"));
    ASSERT_TRUE(std::filesystem::exists(blob)) << blob;
    std::filesystem::permissions(blob, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    {
        std::fstream spoil(blob, std::ios::in | std::ios::out | std::ios::binary);
        spoil.seekp(100);
        spoil.put('\x55');
    }
    auto spoiled = e.result(extract)["outcome"];
    EXPECT_EQ(spoiled.value("status", ""), "failed") << spoiled.dump();
    EXPECT_EQ(spoiled["published"], 0);
    EXPECT_EQ(folder_count(), 4u);
    EXPECT_EQ(e.contract_failures(), "");
}

// The extraction folder is named by the card's label with the white space
// around it taken off, no-break and ideographic spaces as much as blanks; a
// label of nothing else gives "Card". (The answer names the folder in
// printable ASCII, so the label between the spaces is kept ASCII.)
TEST_F(ReturnCards, TheFolderNameTrimsUnicodeWhiteSpaceAroundTheLabel) {
    const std::string img = image(0x4D470534);
    put(img, "mg1.wav", module_reel(noise_bytes(3000, 7), {1000, 2000}));
    const std::string returns = dir_ / "returns";
    ::setenv("TESSAL_RETURN_FOLDER", returns.c_str(), 1);
    ReelClient c;
    const std::string name = label();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u00a0" + name + "\u3000", name},
        {"\u00a0\u3000\u2003", "Card"},
    };
    for (const auto& [volume, base] : cases) {
        std::string snapshot;
        {
            auto& card = attach(img, volume);
            snapshot = capture(c, card);
            detach();
        }
        ASSERT_FALSE(snapshot.empty()) << volume;
        const auto got =
            c.result({{"op", "return.extract"}, {"before", snapshot}, {"after", snapshot}, {"slot", 1}})["outcome"];
        ASSERT_EQ(got.value("status", ""), "extracted") << got.dump();
        const std::string folder = base + " " + snapshot.substr(0, 8);
        EXPECT_EQ(got["folder"], folder);
        EXPECT_TRUE(std::filesystem::is_directory(returns + "/" + folder)) << folder;
    }
    EXPECT_EQ(c.contract_failures(), "");
}

TEST_F(ReturnCards, AnImportIsOneJobAtATimeAndYieldsToAnEditMadeWhileItReads) {
    const Bytes reel = module_reel(noise_bytes(3000, 7), {1000, 2000});
    const std::string img = image(0x4D470733);
    put(img, "mg1.wav", reel);
    std::string id;
    {
        ReelClient c;
        auto& card = attach(img);
        id = capture(c, card);
        ASSERT_FALSE(id.empty());
    }
    {
        std::ofstream out(dir_ / "reel.wav", std::ios::binary);
        out << text_of(reel);
    }
    const std::string digest = sha256sum(dir_ / "reel.wav");
    const std::string blob = dir_ / ("store/blobs/" + digest.substr(0, 2) + "/" + digest);
    ASSERT_TRUE(std::filesystem::exists(blob)) << blob;

    // Every opening of the stored reel takes three seconds: the import's
    // read stays in its first step meanwhile.
    ReelClient slow(tessal_testing::strace({"-f", "-qq", "-o", "/dev/null", "-P", blob, "-e", "trace=openat", "-e",
                                             "inject=openat:delay_enter=3000000"}));
    const Json import = {{"op", "return.import"}, {"before", id}, {"after", id}, {"slot", 1},
                         {"at", slow.at()}, {"how", "revision"}};
    auto started = slow.result(import)["outcome"];
    ASSERT_EQ(started.value("outcome", ""), "started") << started.dump();
    EXPECT_EQ(slow.result(import)["outcome"].dump(), R"({"outcome":"busy"})");
    EXPECT_EQ(slow.gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 480}})["outcome"], "applied");
    Json state;
    for (int i = 0; i < 6000; ++i) {
        state = slow.result({{"op", "return.import_status"}, {"job", started["job"]}})["state"];
        if (state.value("state", "") != "working") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(state.value("state", ""), "refused") << state.dump();
    EXPECT_EQ(state["reason"].dump(), R"({"code":"reel_changed"})") << state.dump();
    EXPECT_EQ(slow.splices()["total"], 1);
    EXPECT_EQ(slow.contract_failures(), "");
}

}  // namespace
}  // namespace tessal_test::returns::returns_extract_import_mounted_test
