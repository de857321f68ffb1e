// The tools that later tests check answers with: the contract printer prints
// the contract whose digest the welcome sends, the contract passes the draft
// 2020-12 meta-schema, and the validator tells a valid answer from an invalid one.
#include "contract_validation.hpp"
#include "host_process.hpp"

#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace contract_tools_test {

using tessal_test::HostProcess;

// The printed contract ends with a newline, which is dropped before hashing. The welcome's
// "contract" member must be the SHA-256 hex digest of the text without it.
TEST(ContractTools, PrinterPrintsTheContractTheWelcomeNames) {
    auto contract = tessal_test::contract_from_binary();
    ASSERT_FALSE(contract.empty());
    ASSERT_EQ(contract.back(), '\n');
    contract.pop_back();

    HostProcess host;
    host.send(tessal_test::hello);
    auto welcome = nlohmann::json::parse(host.line().value_or("{}"));
    EXPECT_EQ(welcome.value("contract", ""), tessal_platform::sha256_hex(contract));
}

TEST(ContractTools, ContractPassesTheMetaSchemaAndTheValidatorJudgesAnswers) {
    auto contract = tessal_test::contract_from_binary();
    EXPECT_EQ(tessal_test::contract_meta_failures(contract), "");

    HostProcess host;
    // The first line read is the welcome and is skipped; the second is the frame answering
    // app.version.
    host.send(tessal_test::hello + tessal_test::request("v", R"({"op":"app.version"})"));
    host.line();
    auto answer = nlohmann::json::parse(host.line().value_or("{}"));
    // Three valid checks: the result against OperationResult, the whole frame against HostFrame,
    // and "release" against the Build definition.
    EXPECT_EQ(tessal_test::contract_failures(contract, {{"OperationResult", "", answer["result"].dump()},
                                                        {"HostFrame", "", answer.dump()},
                                                        {"OperationResult", "Build", R"("release")"}}),
              "");

    // Five invalid instances: the op alone with no version data, "debug" as a build, an unknown
    // op, a numeric op and an empty object.
    auto wrong = tessal_test::contract_failures(contract, {{"OperationResult", "", R"({"op":"app.version"})"},
                                                           {"OperationResult", "Build", R"("debug")"},
                                                           {"OperationResult", "", R"({"op":"app.no_such"})"},
                                                           {"OperationResult", "", R"({"op":7})"},
                                                           {"OperationResult", "", R"({})"}});
    // Failure lines are numbered by the check's place in the list, so every one of the five
    // numbers must appear.
    for (const char* line : {"1: ", "2: ", "3: ", "4: ", "5: "}) EXPECT_NE(wrong.find(line), std::string::npos) << wrong;
}

// A client polling a job gets the same answer under many request ids; the
// validator checks such repeats more cheaply, and must still judge each one.
TEST(ContractTools, AnAnswerRepeatedUnderAnotherIdIsJudgedAgain) {
    auto contract = tessal_test::contract_from_binary();
    HostProcess host;
    host.send(tessal_test::hello + tessal_test::request("v", R"({"op":"app.version"})"));
    host.line();
    auto answer = nlohmann::json::parse(host.line().value_or("{}"));
    // Only the id is changed, so the frames differ from the valid answer in that member alone.
    auto with_id = [&](const nlohmann::json& id) {
        auto frame = answer;
        frame["id"] = id;
        return tessal_test::SchemaCheck{"HostFrame", "", frame.dump()};
    };
    // Both the id and the build are changed, so these frames fail whatever their id.
    auto wrong_version = [&](const std::string& id) {
        auto frame = answer;
        frame["id"] = id;
        frame["result"]["build"] = "debug";
        return tessal_test::SchemaCheck{"HostFrame", "", frame.dump()};
    };
    auto failures = tessal_test::contract_failures(
        contract, {with_id("a1"), with_id("a2"), with_id("not an id"), with_id(""), with_id(7), with_id("a3"),
                   wrong_version("b1"), wrong_version("b2")});
    // With a newline in front, "\n1: " also matches the first line and never matches inside "11:
    // ".
    failures = "\n" + failures;
    // "not an id", the empty string and the number 7 fail as ids, and both wrong builds fail.
    for (const char* line : {"\n3: ", "\n4: ", "\n5: ", "\n7: ", "\n8: "})
        EXPECT_NE(failures.find(line), std::string::npos) << line << failures;
    // The valid ids a1, a2 and a3 pass, even though they repeat an answer already judged.
    for (const char* line : {"\n1: ", "\n2: ", "\n6: "})
        EXPECT_EQ(failures.find(line), std::string::npos) << line << failures;
}

}  // namespace contract_tools_test
