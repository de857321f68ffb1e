// What the module did to a card, through the real binary: the card is
// captured, changed the way the module changes it (with mtools while it is
// out), captured again, and the two snapshots compared row by row.
#include "card/journal/store.hpp"
#include "card/plan/testing/plans.hpp"
#include "returns_client.hpp"

namespace tessal_test::returns::returns_changes_mounted_test {
namespace {

namespace plans = tessal_card::plan::testing;
namespace record = tessal_card::journal::record;
using tessal_card::plan::slot::Slot;
using tessal_card::plan::slot::Target;

// The store's manifest of a snapshot, for the card's UUID and size.
Json manifest_of(const std::string& store, const std::string& id) {
    std::ifstream in(std::filesystem::path(store) / "manifests" / (id + ".json"), std::ios::binary);
    return Json::parse(in, nullptr, false);
}

// A write record that says this program wrote `bytes` to slot `slot` of the card.
void record_write(const std::string& folder, const Json& manifest, std::uint8_t slot, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(folder) / "journals");
    auto store = tessal_card::journal::store::JournalStore::open(std::filesystem::path(folder) / "journals");
    ASSERT_TRUE(store);
    auto plan = plans::sample_plan();
    plan.volume.uuid = manifest["volume"]["uuid"];
    plan.volume.media_bytes = manifest["volume"]["media_bytes"];
    auto journal = store->create(plan);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->append(record::event::ReadBack{1, Target::reel(*Slot::from_number(slot)),
                                                        plans::digest_of(text_of(bytes)), true}));
}

TEST_F(ReturnCards, WhatTheModuleChangedIsExplainedRowByRow) {
    const Bytes one = noise_bytes(1000, 1), three = noise_bytes(3000, 3), four = noise_bytes(2000, 4),
                five = noise_bytes(4800, 5);
    const std::string img = image(0x4D470133);
    put(img, "mg1.wav", module_reel(one, {}));
    put(img, "mg3.wav", module_reel(three, {1000, 2000}));
    put(img, "mg5.wav", module_reel(five, {2400}));
    put(img, "options.txt", std::string("1 0 0\nvsop 1\nmmod 0\n"));

    ReelClient first;
    std::string before;
    {
        auto& card = attach(img);
        before = capture(first, card);
        ASSERT_FALSE(before.empty());
        detach();
    }

    // On the module: slot 3 moves down to slot 2, a recording grows slot 5
    // (its cue chunk past the RIFF size), the loaded reel in the header
    // changes; this program writes slot 4, and a Mac leaves sidecars beside
    // slots 1 and 4.
    Bytes grown = five;
    const Bytes more = noise_bytes(2400, 11);
    grown.insert(grown.end(), more.begin(), more.end());
    mtools({"/usr/bin/mren", "-i", img, "::mg3.wav", "::mg2.wav"});
    put(img, "mg5.wav", recorded_reel(grown, {2400, 4800}));
    put(img, "options.txt", std::string("3 0 0\nvsop 1\nmmod 0\n"));
    put(img, "._mg1.wav", std::string("\0\5\26\7 Mac OS X", 13));
    const Bytes written = module_reel(four, {1000});
    put(img, "mg4.wav", written);
    put(img, "._mg4.wav", std::string("\0\5\26\7 Mac OS X", 13));

    // mtools leaves short names in capitals, as the card then lists them.
    auto& card = attach(img);
    const std::string after = capture(first, card);
    ASSERT_FALSE(after.empty());

    // Without write records, the written reel is the Mac's, whose sidecar changed beside it.
    auto compared = compare(first, before, after);
    ASSERT_EQ(compared.value("status", ""), "compared") << compared.dump();
    EXPECT_EQ(compared["comparison"]["tessal_record"], "unavailable");
    EXPECT_EQ(row_of(compared, "MG4.WAV")["writer"]["kind"], "mac");
    EXPECT_EQ(row_of(compared, "MG4.WAV")["mac_sidecar"], true);

    const std::string writes = dir_ / "writes";
    record_write(writes, manifest_of(dir_ / "store", after), 4, written);
    ::setenv("TESSAL_CARD_WRITES", writes.c_str(), 1);
    ReelClient c;
    compared = compare(c, before, after);
    ASSERT_EQ(compared.value("status", ""), "compared") << compared.dump();
    const Json& cmp = compared["comparison"];
    EXPECT_EQ(cmp["tessal_record"], "consulted");
    EXPECT_EQ(cmp["row_count"], 6);
    EXPECT_EQ(cmp["change_count"], 5);
    EXPECT_EQ(cmp["bookkeeping"], 2);
    EXPECT_EQ(cmp["before_partial"], false);
    EXPECT_EQ(cmp["after_partial"], false);
    std::vector<std::string> paths;
    for (const auto& r : cmp["rows"]) paths.push_back(r["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"MG1.WAV", "MG2.WAV", "MG3.WAV", "MG4.WAV", "MG5.WAV", "OPTIONS.TXT"}));

    // A sidecar beside an unchanged file changes no row: it is only counted.
    const Json sided = row_of(compared, "MG1.WAV");
    EXPECT_EQ(sided["status"], "unchanged");
    EXPECT_EQ(sided["writer"]["kind"], "nobody");

    const Json grew = row_of(compared, "MG5.WAV");
    EXPECT_EQ(grew["status"], "changed");
    EXPECT_EQ(grew["writer"]["kind"], "module");
    EXPECT_EQ(grew["writer"]["evidence"], Json::array({"fresh_recording"}));
    EXPECT_EQ(grew["audio"], (Json{{"change", "appended"}, {"before", 4800}, {"after", 7200}})) << grew.dump();
    EXPECT_EQ(grew["boundaries_added_count"], 1);
    EXPECT_EQ(grew["boundaries_removed_count"], 0);
    EXPECT_EQ(grew["splice_count"], 3);
    EXPECT_EQ(grew["can_play_before"], true);
    EXPECT_EQ(grew["can_play_after"], true);

    const Json moved = row_of(compared, "MG2.WAV");
    EXPECT_EQ(moved["status"], "added");
    EXPECT_EQ(moved["writer"]["kind"], "module");
    EXPECT_EQ(moved["writer"]["evidence"], Json::array({"renumber"}));
    EXPECT_EQ(moved["moved_from"].dump(), R"({"kind":"path","path":"MG3.WAV"})") << moved.dump();
    const Json gone = row_of(compared, "MG3.WAV");
    EXPECT_EQ(gone["status"], "missing");
    EXPECT_EQ(gone["writer"]["kind"], "nobody");
    EXPECT_EQ(gone["moved_to"].dump(), R"({"kind":"path","path":"MG2.WAV"})") << gone.dump();

    const Json ours = row_of(compared, "MG4.WAV");
    EXPECT_EQ(ours["status"], "added");
    EXPECT_EQ(ours["writer"]["kind"], "tessal");
    EXPECT_EQ(ours["writer"]["evidence"], Json::array());

    const Json settings = row_of(compared, "OPTIONS.TXT");
    EXPECT_EQ(settings["file"], "settings");
    EXPECT_EQ(settings["writer"]["kind"], "module");
    EXPECT_EQ(settings["writer"]["evidence"], Json::array({"loaded_reel"}));
    EXPECT_EQ(settings["settings"]["state"], "compared") << settings.dump();
    EXPECT_EQ(settings["settings"]["loaded_reel"], true);
    EXPECT_EQ(settings["settings"]["change_count"], 0);

    // The grown reel's row opened: its rate, the boundary it gained and its
    // three splices, the first two kept and the third new audio.
    auto row = c.result({{"op", "return.row"}, {"before", before}, {"after", after}, {"index", grew["index"]}});
    ASSERT_EQ(row["outcome"].value("status", ""), "found") << row.dump();
    const Json& detail = row["outcome"]["detail"];
    EXPECT_EQ(detail["rate"], 48000);
    EXPECT_EQ(detail["boundaries_added"], Json::array({4800}));
    EXPECT_EQ(detail["boundaries_removed"], Json::array());
    ASSERT_EQ(detail["splices"].size(), 3u);
    EXPECT_EQ(detail["splices"][0]["identity"]["kind"], "kept") << detail.dump();
    EXPECT_EQ(detail["splices"][1]["identity"]["kind"], "kept");
    EXPECT_EQ(detail["splices"][2]["identity"]["kind"], "new_audio");
    EXPECT_EQ(detail["splices"][2]["start"], 4800);
    EXPECT_EQ(detail["splices"][2]["end"], 7200);
    EXPECT_EQ(detail["kept_splice_count"], 3);
    auto past = c.result({{"op", "return.row"}, {"before", before}, {"after", after}, {"index", 6}});
    EXPECT_EQ(past["outcome"].value("status", ""), "not_found") << past.dump();

    // The card as it came home, slot by slot.
    auto reference = c.result({{"op", "return.reference"}, {"snapshot", after}})["outcome"];
    ASSERT_EQ(reference.value("outcome", ""), "reference") << reference.dump();
    EXPECT_EQ(reference["reference"]["reel_count"], 4) << reference.dump();
    std::vector<int> slots;
    for (const auto& r : reference["reference"]["reels"]) slots.push_back(r["slot"]);
    EXPECT_EQ(slots, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(reference["reference"]["reels"][3]["reel"]["splices"], 3);

    EXPECT_EQ(first.contract_failures(), "");
    EXPECT_EQ(c.contract_failures(), "");
}

}  // namespace
}  // namespace tessal_test::returns::returns_changes_mounted_test
