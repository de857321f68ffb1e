#include "host/serve.hpp"

#include <cstdio>
#include <cstring>

namespace tessal_host {

int run_process(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tessal-host 0.21.0 (development)");
        return 0;
    }
    if (argc != 1) {
        std::fputs("usage: tessal-host [--version]\n", stderr);
        return 64;
    }
    return 0;
}

}  // namespace tessal_host
