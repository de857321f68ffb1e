// Prints the contract the host publishes, in the canonical form whose SHA-256
// the welcome sends: for tests that check answers against it.
#include "host/contract.hpp"

#include <cstdio>

int main() {
    auto text = tessal_platform::json::canonical(tessal_host::contract::bundle()) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
