#pragma once
// A test fixture with a folder of its own for card images, removed after the
// test: what the stand-in's tests share before they attach anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/diskutil/testing/card_fixture.hpp"

namespace tessal_testing {

class ImageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-diskutil-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A new card image in the folder, as `make_card_image` makes it.
    std::string image(const std::string& name, ImageOptions options = {}) {
        auto made = make_card_image(dir_ + "/" + name, options);
        EXPECT_TRUE(made) << made.error();
        return made.value_or("");
    }

    std::string dir_;
};

}  // namespace tessal_testing
