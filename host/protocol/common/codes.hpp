#pragma once
// Refusals written as a code word and up to three unsigned numbers, each
// member named by the code (`{"code":"span_out_of_range","splice":4,...}`),
// described by a table of the codes. Part of the floor under the domains: it
// knows no domain.
#include "host/schema.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessal_host::protocol::common::codes {

// One number of a code: its member's name and description.
struct Number {
    std::string_view name;
    std::string_view description;
};

// One code: its word, its numbers in written order (an empty name ends them)
// and its description.
struct Code {
    std::string_view word;
    std::array<Number, 3> numbers;
    std::string_view description;
};

// `{"code": word, <name>: number, ...}`; numbers past the code's members are
// not written.
void write(tessal_platform::json::Writer& w, const Code& code, const std::array<std::uint32_t, 3>& numbers);

// One branch per code, tagged by "code", in table order.
schema::Json schema_of(std::span<const Code> table, std::string_view description);

}  // namespace tessal_host::protocol::common::codes
