#include "host/serve.hpp"

int main(int argc, char** argv) { return tessal_host::run_process(argc, argv); }
