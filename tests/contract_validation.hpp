#pragma once
// Checks answers against the published contract with an independent JSON
// Schema validator (python3-jsonschema, draft 2020-12), for unit tests and
// end-to-end tests alike. Needs TESSAL_SOURCE_DIR; `contract_from_binary`
// also needs TESSAL_PRINT_CONTRACT, the path of the contract printer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tessal_test {

// One instance (JSON text) checked against a document of the contract
// ("OperationResult", "Operation", ...), or against one of its definitions.
struct SchemaCheck {
    std::string document;
    std::string definition;  // empty: the document itself
    std::string instance;
};

namespace contract_detail {

inline std::string temp_file(const std::string& contents) {
    char name[] = "/tmp/tessal-contract-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) return {};
    std::size_t off = 0;
    while (off < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return name;
}

// Runs a command through the shell; its output and whether it exited with 0.
inline std::pair<bool, std::string> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {false, "cannot run: " + command};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    return {status == 0, out};
}

inline std::string validator(const std::string& contract_path, const std::string& args) {
    return "/usr/bin/python3 '" TESSAL_SOURCE_DIR "/tests/tools/validate_contract.py' '" + contract_path + "' " + args +
           " 2>&1";
}

}  // namespace contract_detail

// Every failure, one a line; empty when every instance is valid.
inline std::string contract_failures(const std::string& contract, const std::vector<SchemaCheck>& checks) {
    std::string lines;
    for (const auto& c : checks)
        lines += "{\"document\":\"" + c.document + "\",\"definition\":\"" + c.definition + "\",\"instance\":" +
                 c.instance + "}\n";
    auto contract_path = contract_detail::temp_file(contract);
    auto checks_path = contract_detail::temp_file(lines);
    auto [ok, out] = contract_detail::run(contract_detail::validator(contract_path, "< '" + checks_path + "'"));
    std::remove(contract_path.c_str());
    std::remove(checks_path.c_str());
    if (!ok && out.empty()) out = "the validator failed without a word";
    return out;
}

// Every schema document of the contract against the draft's meta-schema;
// empty when all pass.
inline std::string contract_meta_failures(const std::string& contract) {
    auto contract_path = contract_detail::temp_file(contract);
    auto [ok, out] = contract_detail::run(contract_detail::validator(contract_path, "--meta"));
    std::remove(contract_path.c_str());
    if (!ok && out.empty()) out = "the validator failed without a word";
    return out;
}

#ifdef TESSAL_PRINT_CONTRACT
// The contract as the built host publishes it.
inline std::string contract_from_binary() { return contract_detail::run("'" TESSAL_PRINT_CONTRACT "'").second; }
#endif

}  // namespace tessal_test
