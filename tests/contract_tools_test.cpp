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
    host.send(tessal_test::hello + tessal_test::request("v", R"({"op":"app.version"})"));
    host.line();
    auto answer = nlohmann::json::parse(host.line().value_or("{}"));
    EXPECT_EQ(tessal_test::contract_failures(contract, {{"OperationResult", "", answer["result"].dump()},
                                                        {"HostFrame", "", answer.dump()},
                                                        {"OperationResult", "Build", R"("release")"}}),
              "");

    auto wrong = tessal_test::contract_failures(contract, {{"OperationResult", "", R"({"op":"app.version"})"},
                                                           {"OperationResult", "Build", R"("debug")"}});
    EXPECT_NE(wrong.find("1: "), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("2: "), std::string::npos) << wrong;
}

}  // namespace contract_tools_test
