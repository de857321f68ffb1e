#include "host/contract.hpp"
#include "host/serve.hpp"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    const int status = tessal_host::run_process(argc, argv, tessal_host::contract::built_in_digest());
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check a sanitizer build makes at exit: make it here.
    // It ends the process with a failure if anything leaked.
    __lsan_do_leak_check();
#endif
    // Job threads may still run: end without destroying the statics they use.
    std::_Exit(status);
}
