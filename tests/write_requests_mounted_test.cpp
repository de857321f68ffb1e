// The write requests' checks and refusals through the real binary, on FAT32
// card images: paging a plan's lines, agreeing to replacements, publishing
// what the plan was made for and nothing else, plans pushed out of the held
// list yet still ejected and resumed from their journals after a restart, one
// job at a time, and a revision rendered once however often it is prepared.
#include "write_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace write_requests_mounted_test {

using tessal_test::Json;
using tessal_test::WriteClient;
namespace fs = std::filesystem;

namespace {

std::string stranger_bytes() { return std::string(4096, '\x11'); }

}  // namespace

class WriteRequestsOnACard : public tessal_test::WriteCards {
protected:
    // An image holding options.txt, an mg1.wav this host did not write and a
    // folder of 300 short files.
    std::string busy_image() {
        const std::string img = image("busy", 0x57A10002, {{"mg1.wav", stranger_bytes()}});
        const fs::path many = folder_ / "many";
        fs::create_directories(many);
        for (int i = 0; i < 300; ++i) std::ofstream(many / ("f" + std::to_string(i))) << i;
        auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-s", "-i", img, many.string(), "::"});
        EXPECT_EQ(copied.status, 0) << copied.err;
        return img;
    }
    Json prepare(WriteClient& client, const std::string& key, const Json& at, int slot = 1) {
        return client.run({{"op", "write.prepare"}, {"volume", key}, {"reel", at}, {"slot", slot},
                           {"settings", Json::array()}})
            .last;
    }
    static Json lines(const std::string& plan, Json start, Json count) {
        return {{"op", "write.lines"}, {"plan", plan}, {"start", start}, {"count", count}};
    }
    static Json publish(const std::string& plan, const Json& at, int slot, const Json& settings) {
        return {{"op", "write.publish"}, {"plan", plan}, {"reel", at}, {"slot", slot}, {"settings", settings}};
    }
};

TEST_F(WriteRequestsOnACard, PagesAgreementsBindingsAndPlansPushedOut) {
    const std::string img = busy_image();
    auto* card = &attach(img, "WREQ");
    std::string plan;
    std::string agreed_plan;
    Json at;
    {
        WriteClient client;
        reel(client);
        at = client.at();
        std::string key = client.key_of(*card);
        const fs::path renders = fs::path(folder_ / "writes") / "renders";

        // Preparing the same revision twice renders it once.
        auto first = prepare(client, key, at);
        ASSERT_EQ(first.value("state", ""), "planned") << first.dump();
        std::vector<fs::path> made;
        for (const auto& e : fs::directory_iterator(renders))
            if (e.path().extension() == ".wav") made.push_back(e.path());
        ASSERT_EQ(made.size(), 1u);
        struct stat before {};
        ASSERT_EQ(::stat(made[0].c_str(), &before), 0);
        auto second = prepare(client, key, at);
        ASSERT_EQ(second.value("state", ""), "planned");
        struct stat after {};
        ASSERT_EQ(::stat(made[0].c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

        const Json review = second["review"];
        plan = review["plan"];
        EXPECT_EQ(review["unconsented"].dump(), "[1]");
        EXPECT_EQ(review["targets"][0]["writer"], "not_tessal");
        const std::uint32_t total = review["counts"]["lines"];
        EXPECT_GT(total, 300u);

        const std::string count_refusal =
            R"({"code":"invalid_operation","detail":"count must be 1 to 128"})";
        EXPECT_EQ(client.result(lines(std::string(64, 'f'), 0, 0))["page"], Json::parse(R"({"outcome":"unknown_plan"})"));
        EXPECT_EQ(client.refusal(lines(plan, 0, 0)), Json::parse(count_refusal));
        EXPECT_EQ(client.refusal(lines(plan, 0, 129)), Json::parse(count_refusal));
        EXPECT_EQ(client.result(lines(plan, 0, 128))["page"]["lines"].size(), 128u);
        EXPECT_EQ(client.result(lines(plan, total, 128))["page"],
                  Json({{"outcome", "page"}, {"total", total}, {"start", total}, {"lines", Json::array()}}));

        // Agreement: a set of slots, each 1 to 32; the old plan stays.
        auto agree = [&](const std::string& of, Json slots) {
            return client.result({{"op", "write.agree"}, {"plan", of}, {"slots", slots}})["outcome"];
        };
        EXPECT_EQ(agree(plan, {0}), Json::parse(R"({"outcome":"refused","reason":{"reason":"slot"}})"));
        auto agreed = agree(plan, {3, 3, 1});
        ASSERT_EQ(agreed.value("outcome", ""), "planned") << agreed.dump();
        EXPECT_EQ(agreed["review"]["unconsented"].dump(), "[]");
        EXPECT_EQ(agreed["review"]["targets"][0]["consented"], true);
        agreed_plan = agreed["review"]["plan"];
        EXPECT_NE(agreed_plan, plan);
        auto withdrawn = agree(agreed_plan, Json::array());
        EXPECT_EQ(withdrawn["review"]["plan"], plan);
        EXPECT_EQ(client.result(lines(plan, 0, 1))["page"]["lines"].size(), 1u);

        // Publishing: the plan's own reel, slot and settings, and agreement.
        auto refused = [&](const Json& request) { return client.result(request)["outcome"]["reason"]; };
        EXPECT_EQ(refused(publish(plan, at, 1, Json::array())), Json::parse(R"({"reason":"unconsented","slots":[1]})"));
        EXPECT_EQ(refused(publish(agreed_plan, at, 2, Json::array())), Json::parse(R"({"reason":"binding"})"));
        EXPECT_EQ(refused(publish(agreed_plan, at, 1, Json::parse(R"([{"key":"vsop","value":"1"}])"))),
                  Json::parse(R"({"reason":"binding"})"));
        EXPECT_EQ(client.refusal(publish(agreed_plan, {{"session", at["session"]}, {"reel", at["reel"]}, {"revision", 99}}, 1,
                                         Json::array()))
,
                  Json::parse(R"({"code":"stale_revision"})"));
        auto written = client.run(publish(agreed_plan, at, 1, Json::array()));
        ASSERT_EQ(written.last.value("state", ""), "written") << written.last.dump();

        // Eight newer plans push it out of the held list.
        // (The written card is mounted read-only: inserted again, it can be
        // prepared for. Each draft binds the write to another revision, so
        // each makes a new plan.)
        cards_.clear();
        card = &attach(img, "WREQ");
        key = client.key_of(*card);
        for (const char* setting : {"vsop", "inop", "pmin", "omod", "gnsm", "rsop", "pmod", "ckop"}) {
            auto newer = client.run({{"op", "write.prepare"}, {"volume", key}, {"reel", at}, {"slot", 1},
                                     {"settings", {{{"key", setting}, {"value", "1"}}}}});
            ASSERT_EQ(newer.last.value("state", ""), "planned") << newer.last.dump();
        }
        EXPECT_EQ(refused(publish(agreed_plan, at, 1, Json::array())), Json::parse(R"({"reason":"unknown_plan"})"));
        EXPECT_EQ(client.result({{"op", "write.eject"}, {"plan", plan}})["outcome"],
                  Json::parse(R"({"outcome":"refused","reason":{"reason":"unknown_plan"}})"));
        auto ejected = client.run({{"op", "write.eject"}, {"plan", agreed_plan}});
        EXPECT_EQ(ejected.last.value("state", ""), "ejected") << ejected.last.dump();
        EXPECT_EQ(client.contract_failures(), "");
    }
    cards_.clear();
    card = &attach(img, "WREQ");
    {
        // A new host knows the plan only from its journal.
        WriteClient client;
        auto resumed = client.run({{"op", "write.resume"}, {"plan", agreed_plan}});
        EXPECT_NE(resumed.last.value("state", ""), "unknown") << resumed.last.dump();
        EXPECT_FALSE(tessal_test::holds_host_path(resumed.last.dump())) << resumed.last.dump();
        auto ejected = client.run({{"op", "write.eject"}, {"plan", agreed_plan}});
        EXPECT_EQ(ejected.last.value("state", ""), "ejected") << ejected.last.dump();
        EXPECT_EQ(client.contract_failures(), "");
    }
    EXPECT_EQ(fsck(img), "");
}

TEST_F(WriteRequestsOnACard, OneWriteJobAtATime) {
    const std::string img = image("one", 0x57A10003);
    auto& card = attach(img, "WONE");
    WriteClient client;
    reel(client);
    const Json at = client.at();
    const std::string key = client.key_of(card);
    auto planned = prepare(client, key, at);
    ASSERT_EQ(planned.value("state", ""), "planned") << planned.dump();
    const std::string plan = planned["review"]["plan"];
    auto written = client.run(publish(plan, at, 1, Json::array()));
    ASSERT_EQ(written.last.value("state", ""), "written") << written.last.dump();

    // The eject job's look for the card hangs until the fault goes; meanwhile
    // no other write job starts, and the running one's step stays.
    auto fault = tessal_testing::diskutil({"fault", "info", card.mount_path(), "hang", "--caller",
                                           std::to_string(client.host().pid())});
    ASSERT_EQ(fault.status, 0) << fault.err;
    auto first = client.result({{"op", "write.eject"}, {"plan", plan}})["outcome"];
    ASSERT_EQ(first.value("outcome", ""), "started") << first.dump();
    EXPECT_EQ(client.result({{"op", "write.resume"}, {"plan", plan}})["outcome"],
              Json::parse(R"({"outcome":"refused","reason":{"reason":"busy"}})"));
    EXPECT_EQ(client.result({{"op", "write.job"}, {"job", first["job"]}})["state"],
              Json::parse(R"({"state":"working","step":"ejecting","done":0,"total":1})"));
    tessal_testing::diskutil({"fault", "info", card.mount_path(), "none"});
    auto ended = client.follow(first["job"]);
    EXPECT_NE(ended.last.value("state", ""), "working");
}

}  // namespace write_requests_mounted_test
