/*
 * Runs the inspector over an in-memory byte buffer and gives tests ways to read the report.
 * inspect_ok turns a refusal into an exception. kinds reduces each finding to the first word of
 * its debug text. chunk_kinds lists the chunk kinds in walk order. only<T> returns the single
 * finding of one alternative type, throwing if it is absent or raised twice.
 */
#pragma once
// Running the inspector over bytes in memory, and reading its findings in tests.
#include <string>
#include <vector>

#include "morphagene/inspect/walk.hpp"
#include "morphagene/testing/riff_fixture.hpp"

namespace tessal_morphagene::testing {

namespace report = inspect::report;
namespace finding = inspect::findings::finding;
using inspect::findings::Finding;
using report::FourCc;

inline std::expected<report::Inspection, inspect::findings::Refusal> run_on(const Bytes& bytes) {
    inspect::source::MemorySource source(bytes);
    return inspect::walk::run(source);
}

inline report::Inspection inspect_ok(const Bytes& bytes) {
    auto r = run_on(bytes);
    if (!r) throw std::runtime_error("refused: " + r.error().debug());
    return std::move(*r);
}

inline std::vector<std::string> kinds(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) {
        const std::string debug = inspect::findings::debug(f);
        // The kind is the debug text up to its first space; with no space, find gives npos and
        // substr keeps the whole text.
        out.push_back(debug.substr(0, debug.find(' ')));
    }
    return out;
}

inline std::vector<report::ChunkKind> chunk_kinds(const report::Inspection& i) {
    std::vector<report::ChunkKind> out;
    for (const auto& c : i.chunks) out.push_back(c.kind);
    return out;
}

template <typename T>
const T& only(const report::Inspection& i) {
    const T* found = nullptr;
    for (const auto& f : i.findings)
        if (auto p = std::get_if<T>(&f)) {
            if (found) throw std::runtime_error("finding raised twice");
            found = p;
        }
    if (!found) throw std::runtime_error("finding not raised");
    return *found;
}

}  // namespace tessal_morphagene::testing
