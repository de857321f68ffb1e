// Runs once at build time: builds the contract from the schema code, exactly as
// the tests see it, and writes a C++ source holding its canonical text and
// digest, which the host program serves instead of building the schemas at every
// start. The file is rewritten only when its content changes.
//
//   tessal-contract-gen OUTPUT.cpp
#include "host/contract.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr const char* kDelimiter = "contract";

std::string source(const std::string& text, const std::string& digest) {
    std::string out;
    out += "// Made at build time by tessal-contract-gen from the schema code; do not edit.\n";
    out += "#include \"host/contract.hpp\"\n\n";
    out += "namespace tessal_host::contract {\n\n";
    out += "std::string_view built_in_digest() { return \"" + digest + "\"; }\n\n";
    out += "std::string_view built_in_text() {\n";
    out += "    static constexpr char text[] = R\"" + std::string(kDelimiter) + "(" + text + ")" + kDelimiter + "\";\n";
    out += "    return {text, sizeof text - 1};\n";
    out += "}\n\n";
    out += "}  // namespace tessal_host::contract\n";
    return out;
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tessal-contract-gen OUTPUT.cpp\n", stderr);
        return 64;
    }
    auto bundle = tessal_host::contract::bundle();
    std::string text = tessal_platform::json::canonical(bundle);
    // The raw literal ends at ")contract\""; canonical text holds no raw line
    // breaks, but it could in principle hold that sequence.
    if (text.find(std::string(")") + kDelimiter + "\"") != std::string::npos) {
        std::fputs("tessal-contract-gen: the contract holds the literal's delimiter\n", stderr);
        return 1;
    }
    std::string out = source(text, tessal_host::contract::digest_of(bundle).str());
    if (read_file(argv[1]) == out) return 0;
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << out;
        if (!file.flush()) {
            std::fprintf(stderr, "tessal-contract-gen: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "tessal-contract-gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
