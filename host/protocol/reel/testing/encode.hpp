#pragma once
// Test helpers: one value's compact JSON through its writer, and a value
// parsed from JSON text for the readers.
#include "host/protocol/reel/import.hpp"
#include "host/protocol/reel/wire.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"

#include <string>

namespace tessal_host::protocol::reel::test_io {

// The writers of every module, so that the alias types (variants) find theirs.
using import::write;
using wire::write;

template <class T>
std::string encode(const T& value) {
    std::string out;
    tessal_platform::json::Writer w(out);
    write(w, value);
    return out;
}

inline tessal_platform::json::Value parse(const std::string& text) { return *tessal_platform::json::parse(text); }

}  // namespace tessal_host::protocol::reel::test_io
