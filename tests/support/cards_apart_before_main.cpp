// Linked into every test program that attaches cards or lists /Volumes: its
// cards are kept apart from other tests' before main runs. Listing the tests
// (CTest does so before every run) touches no card and changes nothing.
#include "tests/support/cards_apart.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace {

bool only_listing_tests() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string args{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    return args.find("--gtest_list_tests") != std::string::npos;
}

[[maybe_unused]] const bool kept_apart = !only_listing_tests() && tessal_test_support::keep_cards_apart();

}  // namespace
