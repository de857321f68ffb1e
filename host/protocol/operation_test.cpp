#include "host/protocol/operation.hpp"

#include "host/protocol/reel/domain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <stdlib.h>

namespace tessal_host::protocol::protocol_operation_test {
namespace {

namespace fs = std::filesystem;

std::string encoded(const Answer& answer) {
    const auto* result = std::get_if<OperationResult>(&answer);
    return result ? result->encoded : "a refusal";
}

// What the requests made, judged by the environment each state reads once,
// when it is made: a state made before the variables were set never sees them.
int close_and_reset_then_usage() {
    ::unsetenv("TESSAL_AUDITION_CACHE");
    ::unsetenv("TESSAL_SAMPLE_REEL");
    int wrong = 0;
    const auto expect = [&](const std::string& got, const std::string& want) {
        if (got != want) {
            std::cerr << "got " << got << ", expected " << want << "\n";
            ++wrong;
        }
    };
    expect(encoded(dispatch(audition::Operation{audition::op::Close{3}})), R"({"op":"audition.close","closed":false})");
    expect(encoded(dispatch(audition::Operation{audition::op::Reset{}})), R"({"op":"audition.reset","closed":0})");

    char name[] = "/tmp/tessal-dispatch-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    ::setenv("TESSAL_AUDITION_CACHE", (folder / "cache").c_str(), 1);
    ::setenv("TESSAL_SAMPLE_REEL", folder.c_str(), 1);
    // The first other audition request makes both states, now with the folders named.
    const auto usage = encoded(dispatch(audition::Operation{audition::op::Usage{}}));
    if (usage.find(R"("op":"audition.usage")") == std::string::npos) expect(usage, "the cache's usage");
    const auto sample = reel::REEL()->sample_folder();
    expect(sample ? sample->string() : "no sample folder", (folder / "tessal-sample-reel-1").string());
    expect(encoded(dispatch(audition::Operation{audition::op::Reset{}})), R"({"op":"audition.reset","closed":0})");
    fs::remove_all(folder);
    return wrong;
}

// Each run in a process of its own: the domains' states live for the process.
TEST(Dispatch, CloseAndResetBeforeAnyAuditionMakeNoState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(close_and_reset_then_usage() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessal_host::protocol::protocol_operation_test
