#pragma once
// strace for tests that trace a program of ours or inject faults into it.
// LeakSanitizer checks a process for leaks by stopping its threads with
// ptrace, which a traced process cannot take (its tracer holds it), and fails
// it then. So the traced program runs with leak detection off and the
// caller's sanitizer options otherwise: AddressSanitizer and
// UndefinedBehaviorSanitizer still check its every access, on its fault paths
// too. Outside a sanitizer build nothing reads the option.
#include <cstdlib>
#include <string>
#include <vector>

namespace tessal_testing {

// strace with the traced program's environment set, followed by `rest`
// (strace's other options, then the program and its arguments).
inline std::vector<std::string> strace(const std::vector<std::string>& rest) {
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string before = options && *options ? std::string(options) + ":" : "";
    std::vector<std::string> out = {"/usr/bin/strace", "-E", "ASAN_OPTIONS=" + before + "detect_leaks=0"};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The same as a shell command: strace's words quoted, then `rest` as given.
inline std::string strace_command(const std::string& rest) {
    std::string out;
    for (const auto& word : strace({})) {
        out += '\'';
        for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += "' ";
    }
    return out + rest;
}

}  // namespace tessal_testing
