// The pieces of the card route that need no card: a path relative to a
// mount point, and binding a source to audio on this computer.
#include "host/protocol/reel/card_audio.hpp"
#include "host/protocol/reel/testing/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessal_host::protocol::reel::import::card_audio::card_audio_test {
namespace {

namespace fs = std::filesystem;
using testing::Folder;

TEST(RelativeToMount, ByComponentsOrBelowTheAncestorThatIsTheMount) {
    Folder folder;
    const fs::path mount = folder / "card";
    fs::create_directories(mount / "sub");
    fs::create_directory_symlink(mount, folder / "link");
    struct Case {
        fs::path path;
        fs::path mount;
        std::optional<fs::path> relative;
    };
    const Case cases[] = {
        {"/Volumes/MG/mg1.wav", "/Volumes/MG", "mg1.wav"},
        {"/Volumes//MG/./a/b.wav", "/Volumes/MG/", "a/b.wav"},
        // Not there, and not a prefix: nothing to compare by identity.
        {"/Volumes/MGX/mg1.wav", "/Volumes/MG", std::nullopt},
        {folder / "link/sub/x.wav", mount, "sub/x.wav"},
        {folder / "link/missing.wav", mount, "missing.wav"},
        {folder / "elsewhere/x.wav", mount, std::nullopt},
        {folder / "link/sub/x.wav", folder / "gone", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_to_mount(c.path, c.mount), c.relative) << c.path << " under " << c.mount;
}

class BindLocal : public ::testing::Test {
protected:
    // Registers a file of sox's in the registry; its source.
    SourceId registered(const fs::path& path) {
        testing::sox(path, "-r 48000 -c 2 -b 16", "synth 0.1 sine 440");
        auto made = import_one(registry, path);
        EXPECT_TRUE(made);
        return SourceId::issued(made ? made->source : 0);
    }

    Folder folder;
    SourceRegistry registry;
};

TEST_F(BindLocal, ACollectedCopyInTheSourcesFolderStaysAndAnythingElseIsRelinked) {
    const fs::path project = folder / "song.tessal", sources = project / "sources";
    fs::create_directories(sources);
    const auto collected = registered(sources / "take.wav");
    const fs::path blob = folder / "blob";
    fs::copy_file(sources / "take.wav", blob);

    // In the sources folder and still holding its bytes: kept.
    EXPECT_TRUE(bind_local(registry, collected, blob, sources));
    EXPECT_EQ(registry.locator(collected), (sources / "take.wav").string());
    // Without a project, or a project other than this one: bound to the copy.
    for (const auto& folder_given : {std::optional<fs::path>{}, std::optional<fs::path>{folder / "other/sources"}}) {
        auto copy = registry.clone();
        EXPECT_TRUE(bind_local(copy, collected, blob, folder_given));
        EXPECT_EQ(copy.locator(collected), blob.string());
    }
    // A file there that no longer holds the bytes gives way to the copy.
    std::ofstream(sources / "take.wav", std::ios::app) << "more";
    EXPECT_TRUE(bind_local(registry, collected, blob, sources));
    EXPECT_EQ(registry.locator(collected), blob.string());
    // Already bound to it: nothing to do.
    EXPECT_TRUE(bind_local(registry, collected, folder / "." / "blob", sources));
    EXPECT_EQ(registry.locator(collected), blob.string());
}

TEST_F(BindLocal, ASourcesFolderThatIsALinkOrALinkInItIsNotACollectedCopy) {
    const fs::path project = folder / "song.tessal", real = folder / "real";
    fs::create_directories(project);
    fs::create_directories(real);
    fs::create_directory_symlink(real, project / "sources");
    const auto through_folder = registered(project / "sources" / "a.wav");
    fs::copy_file(real / "a.wav", folder / "a-blob");
    EXPECT_TRUE(bind_local(registry, through_folder, folder / "a-blob", project / "sources"));
    EXPECT_EQ(registry.locator(through_folder), (folder / "a-blob").string());

    const fs::path other = folder / "other.tessal";
    fs::create_directories(other / "sources");
    const auto target = registered(folder / "b.wav");
    fs::create_symlink(folder / "b.wav", other / "sources" / "b.wav");
    ASSERT_TRUE(registry.relink(target, other / "sources" / "b.wav"));
    fs::copy_file(folder / "b.wav", folder / "b-blob");
    EXPECT_TRUE(bind_local(registry, target, folder / "b-blob", other / "sources"));
    EXPECT_EQ(registry.locator(target), (folder / "b-blob").string());
}

TEST_F(BindLocal, ACopyOfOtherBytesOrAnUnknownSourceIsRefused) {
    const auto source = registered(folder / "a.wav");
    testing::sox(folder / "other.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 220");
    EXPECT_EQ(bind_local(registry, source, folder / "other.wav", std::nullopt),
              std::unexpected(ImportProblem::changed));
    EXPECT_EQ(bind_local(registry, source, folder / "missing.wav", std::nullopt),
              std::unexpected(ImportProblem::unavailable));
    EXPECT_EQ(registry.locator(source), (folder / "a.wav").string());
    EXPECT_EQ(bind_local(registry, SourceId::issued(9), folder / "a.wav", std::nullopt),
              std::unexpected(ImportProblem::other));
}

}  // namespace
}  // namespace tessal_host::protocol::reel::import::card_audio::card_audio_test
