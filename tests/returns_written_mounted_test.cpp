// What this program wrote, told apart from what the module changed, through
// the real binary: a reel and a setting published to a card by the write
// domain, the card captured before and after, then changed the module's way
// (with mtools while it is out) and captured again.
#include "returns_client.hpp"
#include "write_client.hpp"

namespace tessal_test::returns::returns_written_mounted_test {
namespace {

// The fixture provides image, attach, capture, compare, row_of and reel, along with the cards_
// list and the folder_ path used below.
class ReturnWritten : public WriteCards {};

TEST_F(ReturnWritten, TheWriteRecordsTellThisProgramsFilesFromTheModules) {
    const std::string img = image("written", 0x4D470633);
    std::string before, after;
    WriteClient client;
    reel(client);
    {
        // The reference is kept inside this block because cards_.clear() below detaches the card,
        // which would leave it dangling.
        auto& card = attach(img, "RW");
        before = capture(client, card);
        ASSERT_FALSE(before.empty());
        const Json settings = Json::parse(R"([{"key":"vsop","value":"1"}])");
        // The plan puts the reel into slot 1 and sets the single setting vsop to 1; publishing
        // needs the state to be "planned" first.
        auto prepared = client.run({{"op", "write.prepare"}, {"volume", client.key_of(card)}, {"reel", client.at()},
                                    {"slot", 1}, {"settings", settings}});
        ASSERT_EQ(prepared.last.value("state", ""), "planned") << prepared.last.dump();
        // Publish is given the plan from prepare's review, together with the same reel, slot and
        // settings that prepare saw.
        auto published = client.run({{"op", "write.publish"}, {"plan", prepared.last["review"]["plan"]},
                                     {"reel", client.at()}, {"slot", 1}, {"settings", settings}});
        ASSERT_EQ(published.last.value("state", ""), "written") << published.last.dump();
        after = capture(client, card);
        ASSERT_FALSE(after.empty());
    }
    // "consulted" means the host used the write records to decide who wrote each changed file.
    auto compared = compare(client, before, after);
    ASSERT_EQ(compared.value("status", ""), "compared") << compared.dump();
    EXPECT_EQ(compared["comparison"]["tessal_record"], "consulted");
    // The reel published to slot 1 shows up as mg1.wav, a file that did not exist in the first
    // capture.
    const Json reel_row = row_of(compared, "mg1.wav");
    EXPECT_EQ(reel_row["status"], "added") << compared.dump();
    EXPECT_EQ(reel_row["writer"]["kind"], "tessal");
    const Json settings_row = row_of(compared, "options.txt");
    EXPECT_EQ(settings_row["status"], "changed");
    EXPECT_EQ(settings_row["writer"]["kind"], "tessal");
    // Exactly one setting changes, because the profile held only vsop.
    EXPECT_EQ(settings_row["settings"]["change_count"], 1);

    // The module loads another reel: only the header's first field changes.
    cards_.clear();
    // Clearing cards_ above detaches the card, so mtools edits the image while it is out, as the
    // module would.
    const std::string options = folder_ / "options.txt";
    auto out = tessal_testing::run_program({"/usr/bin/mcopy", "-n", "-i", img, "::options.txt", options});
    ASSERT_EQ(out.status, 0) << out.err;
    std::string text;
    {
        std::ifstream in(options, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // This is where the header's first field starts; the assert stops an all-blank file from
    // reaching the replace.
    const auto field = text.find_first_not_of(" \t");
    ASSERT_NE(field, std::string::npos);
    // The field runs up to the next blank or line break and is replaced by "7", so a header
    // starting "0 45875" becomes "7 45875"; if no break follows, replace clamps the count to the
    // end of the text.
    text.replace(field, text.find_first_of(" \t\r\n", field) - field, "7");
    auto put = tessal_testing::put_file(img, "options.txt", text);
    ASSERT_TRUE(put) << put.error();
    // The same image is attached again, so the next capture sees the module's edit on the card
    // that was written.
    auto& card = attach(img, "RW");
    const std::string returned = capture(client, card);
    ASSERT_FALSE(returned.empty());

    // Comparing after with returned isolates the module's edit: one change, credited to the module
    // as a loaded reel, while the reel this program wrote stays unchanged.
    compared = compare(client, after, returned);
    ASSERT_EQ(compared.value("status", ""), "compared") << compared.dump();
    EXPECT_EQ(compared["comparison"]["tessal_record"], "consulted");
    EXPECT_EQ(compared["comparison"]["change_count"], 1);
    const Json loaded = row_of(compared, "options.txt");
    EXPECT_EQ(loaded["writer"]["kind"], "module") << loaded.dump();
    EXPECT_EQ(loaded["writer"]["evidence"], Json::array({"loaded_reel"}));
    EXPECT_EQ(row_of(compared, "mg1.wav")["status"], "unchanged");
    EXPECT_EQ(client.contract_failures(), "");
}

}  // namespace
}  // namespace tessal_test::returns::returns_written_mounted_test
