#pragma once
// What the calling thread has read from files so far, for the tests and
// benchmarks that bound how much a comparison reads.
#include <cstdint>
#include <fstream>
#include <string>

namespace tessal_store::returns::testing {

// The thread's `rchar` count (bytes taken by read and pread); 0 when the
// system does not give it.
inline std::uint64_t bytes_read() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace tessal_store::returns::testing
