#include "host/contract.hpp"
#include "host/serve.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    // Job threads may still run: end without destroying the statics they use.
    std::_Exit(tessal_host::run_process(argc, argv, tessal_host::contract::built_in_digest()));
}
