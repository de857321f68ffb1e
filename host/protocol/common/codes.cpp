/*
 * Writes a code refusal as a tagged object and builds one schema branch per code, with member
 * names taken from the code's table.
 */
#include "host/protocol/common/codes.hpp"

#include "host/protocol/common/schema_kit.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tessal_host::protocol::common::codes {

void write(tessal_platform::json::Writer& w, const Code& code, const std::array<std::uint32_t, 3>& numbers) {
    w.begin_object();
    w.member_string("code", code.word);
    // The loop stops at the first empty name, so a later non-empty name is never written. For
    // example, names "splice","","x" write only numbers[0].
    for (std::size_t i = 0; i < code.numbers.size() && !code.numbers[i].name.empty(); ++i)
        w.member(code.numbers[i].name, numbers[i]);
    w.end_object();
}

schema::Json schema_of(std::span<const Code> table, std::string_view description) {
    std::vector<schema::Json> variants;
    for (const Code& c : table) {
        std::vector<schema::Member> members;
        // The schema adds a member for every non-empty name, in table order.
        for (const Number& n : c.numbers)
            if (!n.name.empty()) members.push_back(schema_kit::u32(std::string(n.name), n.description));
        variants.push_back(schema::variant("code", c.word, members, c.description));
    }
    return schema::one_of(std::move(variants), description);
}

}  // namespace tessal_host::protocol::common::codes
