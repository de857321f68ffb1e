// A data volume that fills up (a small tmpfs standing in for it): a save is
// refused with the file step that found no room and changes nothing; autosave
// shows the failure and writes again once there is room.
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "platform/data_volume.hpp"
#include "platform/testing/tmpfs.hpp"
#include "store/projects/open.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace project_full_disk_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host::protocol;
using tessal_host::protocol::project::Operation;
namespace fx = tessal_host::protocol::project::testing;
namespace fs = std::filesystem;
namespace text = tessal_host::text;
using domain::ReelSession;

namespace {

std::string answer(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    if (!r) return "refused";
    return encode(*r);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void edit(ProjectDomain& d, std::int32_t gain) {
    d.reel().with_session([&](ReelSession& s) {
        s.apply({tessal_reel::EditCommand{tessal_reel::edit::command::Gain{tessal_reel::SpliceId::issued(1), gain}}},
                false);
    });
}

// Fills the volume of `folder` with one file until a write finds no room.
void fill(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(4'096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ProjectFullDisk, ASaveIsRefusedUnchangedAndAutosaveFailsUntilThereIsRoom) {
    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(4 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs here: " << why;
    tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());
    const fs::path take = tmpfs->path() / "Take.tessal";

    auto d = fx::domain_over(tmpfs->path() / "untitled");
    d->reel().with_session([](ReelSession& s) { reel::testing::load(s, 3); });
    ASSERT_EQ(answer(*d, op::SaveAs{*text::HostPath::make(take.string())}),
              R"({"op":"project.save_as","outcome":{"outcome":"saved","name":"Take","revision":1,"left_autosave":false}})");
    const auto files = names_in(take);
    const std::string saved = read_file(take / "project.json");

    fill(tmpfs->path() / "filler");
    edit(*d, -100);
    EXPECT_EQ(answer(*d, op::Save{}),
              R"({"op":"project.save","outcome":{"outcome":"refused","reason":{"code":"disk","stage":"write"}}})");
    EXPECT_EQ(names_in(take), files);
    EXPECT_EQ(read_file(take / "project.json"), saved);

    // Autosave fails the same way, and backs off one tick before it tries again.
    EXPECT_TRUE(d->tick());
    const std::string failed =
        R"("autosave":{"autosave":"failed","reason":{"code":"disk","stage":"write"}})";
    EXPECT_NE(answer(*d, op::State{}).find(failed), std::string::npos) << answer(*d, op::State{});
    EXPECT_EQ(names_in(take), files);

    fs::remove(tmpfs->path() / "filler");
    EXPECT_FALSE(d->tick());
    EXPECT_TRUE(d->tick());
    EXPECT_NE(answer(*d, op::State{}).find(R"("autosave":{"autosave":"autosaved","revision":2})"), std::string::npos)
        << answer(*d, op::State{});
    auto judged = tessal_store::projects::open::judge(take);
    ASSERT_TRUE(judged) << judged.error().debug();
    EXPECT_EQ(judged->saved.revision, 1u);
    ASSERT_TRUE(judged->autosave && judged->autosave->manifest);
    // And the save, with room again, goes through.
    EXPECT_EQ(answer(*d, op::Save{}),
              R"({"op":"project.save","outcome":{"outcome":"saved","name":"Take","revision":3,"left_autosave":false}})");
}

}  // namespace project_full_disk_test
