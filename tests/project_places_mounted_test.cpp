// A project is never saved onto a card: a FAT32 image attached under
// /Volumes by the disk-tool stand-in, and a link into it, are refused as
// off this computer's own disk, and nothing is written there.
#include "project_client.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

namespace project_places_mounted_test {

namespace fs = std::filesystem;
using tessal_test::ProjectClient;
using tessal_testing::AttachedCard;

TEST(ProjectPlacesOnCards, ACardAndALinkIntoItAreOutsideTheDataVolume) {
    tessal_test::TempFolder folder;
    auto image = tessal_testing::make_card_image(folder / "card.img", {.serial = 0x4D470021});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image, {.name = "PROJECTCARD"});
    ASSERT_TRUE(card) << card.error();
    fs::create_symlink(card->mount_path(), folder / "card");

    ProjectClient client(std::nullopt);
    const std::string refused =
        R"({"op":"project.save_as","outcome":{"outcome":"refused","reason":{"code":"outside_data_volume"}}})";
    EXPECT_EQ(client.result({{"op", "project.save_as"}, {"folder", card->mount_path() + "/Set.tessal"}}), refused);
    EXPECT_EQ(client.result({{"op", "project.save_as"}, {"folder", folder / "card/Set.tessal"}}), refused);
    EXPECT_EQ(client.contract_failures(), "");
    EXPECT_EQ(client.host().finish().status, 0);
    EXPECT_TRUE(tessal_test::names_in(card->mount_path()).empty());
}

}  // namespace project_places_mounted_test
