// A project whose `sources` folder is a link onto a folder under /Volumes:
// its locators are relative to the project, yet every job judges the file
// where it really lies, so while another act holds the cards the collect and
// the accept are refused `card_busy` instead of reading the card.
#include "host/protocol/card/act.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace jobs_mounted_test {

using namespace tessal_host::protocol::project;
namespace fx = tessal_host::protocol::project::testing;
namespace fs = std::filesystem;
namespace text = tessal_host::text;
namespace act = tessal_host::protocol::card::act;

namespace {

text::HostPath path(const fs::path& p) { return *text::HostPath::make(p.string()); }

std::string answer(ProjectDomain& d, Operation op) {
    auto r = run(d, std::move(op));
    return r ? encode(*r) : std::string("refused");
}

// A folder under /Volumes, removed at the end.
struct VolumeFolder {
    VolumeFolder() : path("/Volumes/tessal-project-jobs-" + std::to_string(::getpid())) {
        fs::create_directories(path);
    }
    ~VolumeFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

TEST(ProjectJobsOnCards, ASourceReachedThroughALinkOntoACardWaitsForTheCards) {
    fx::Folder tmp;
    VolumeFolder card;
    ASSERT_EQ(std::system(("sox -D -n -r 48000 -c 2 -b 16 '" + (card.path / "a.wav").string() +
                           "' synth 0.2 sine 440")
                              .c_str()),
              0);
    const fs::path take = tmp / "Take";
    auto d = fx::domain_over(std::nullopt);
    ASSERT_NE(answer(*d, op::SaveAs{path(take)}).find("\"saved\""), std::string::npos);
    fs::create_directory_symlink(card.path, take / "sources");
    d->reel().start({path(take / "sources" / "a.wav")}, std::nullopt);
    for (int i = 0; i < 20'000 && d->reel().importing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(answer(*d, op::Save{}).find("\"saved\""), std::string::npos);
    ASSERT_NE(answer(*d, op::Sources{0, 1}).find(R"("storage":"referenced")"), std::string::npos);

    auto held = act::process::ACTS()->take(act::CardAct::write);
    ASSERT_TRUE(held);
    const std::string busy = R"("outcome":{"outcome":"refused","reason":{"code":"card_busy"}})";
    EXPECT_NE(answer(*d, op::Collect{path(tmp / "Copy")}).find(busy), std::string::npos);
    EXPECT_NE(answer(*d, op::Accept{1}).find(busy), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "Copy"));

    // Opened again elsewhere, its source check waits for the cards too.
    d->shut_down();
    auto other = fx::domain_over(std::nullopt);
    auto opened = run(*other, op::Open{path(take)});
    ASSERT_TRUE(opened);
    const auto* start = std::get_if<result::Open>(&*opened);
    ASSERT_NE(start, nullptr);
    const auto job = std::get<wire::start::Started>(start->outcome).job;
    for (int i = 0; i < 20'000 && other->jobs().running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answer(*other, op::Job{job}),
              R"({"op":"project.job","state":{"state":"finished","outcome":{"outcome":"refused","reason":{"code":"card_busy"}}}})");
    EXPECT_EQ(fs::file_size(take / "tessal.lock"), 0u);
    held.reset();
    d = std::move(other);
    ASSERT_NE(answer(*d, op::Open{path(take)}).find("started"), std::string::npos);
    for (int i = 0; i < 20'000 && d->jobs().running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // With the cards free the collect reads the card under its own act.
    EXPECT_NE(answer(*d, op::Collect{path(tmp / "Copy")}).find(R"("outcome":"started")"), std::string::npos);
    for (int i = 0; i < 20'000 && d->jobs().running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(fs::exists(tmp / "Copy" / "project.json"));
}

}  // namespace jobs_mounted_test
