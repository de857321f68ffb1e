#pragma once
// The one compact JSON form of the store's own texts: no white space, members
// in the order the caller gives them, strings escaped one fixed way. The
// project file is accepted only when it is byte for byte what these writers
// make of its content, and the card-set revision digest is taken over their
// text, so nothing here may ever change its output.
//
// Nothing here parses; reading goes through the platform's JSON reader.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace tessal_store::json {

// One member of an object: a fixed member name and its value, already JSON.
struct Member {
    std::string_view key;
    std::string value;
};

// The text between double quotes. Escapes the quotation mark, the reverse
// solidus, \b \t \n \f \r by their short forms and every other character
// below U+0020 as \u00XX with lowercase digits; every other byte, U+007F,
// the slash and all of non-ASCII included, is copied as it is. The input is
// valid UTF-8.
std::string string(std::string_view text);

// The same, appended to `out` (for writers that build one large buffer).
void append_string(std::string& out, std::string_view text);

// "{", the members in the given order as "key":value joined by ",", "}".
std::string object(std::span<const Member> members);
std::string object(std::initializer_list<Member> members);

// Plain decimal: no sign before a non-negative number, no leading zero.
std::string number(std::uint64_t value);
std::string number(std::int64_t value);
std::string number(std::uint32_t value);
std::string number(std::int32_t value);
// The same, appended to `out`.
void append_number(std::string& out, std::uint64_t value);
void append_number(std::string& out, std::int64_t value);

// "[", each element's JSON text in order joined by ",", "]".
template <class Range, class ToJson>
std::string array(const Range& elements, ToJson&& to_json) {
    std::string out(1, '[');
    bool first = true;
    for (const auto& element : elements) {
        if (first) {
            std::string text = to_json(element);
            // Elements of one list are alike: size the buffer from the first.
            out.reserve((text.size() + 1) * std::size(elements) + 2);
            out += text;
            first = false;
            continue;
        }
        out += ',';
        out += to_json(element);
    }
    out += ']';
    return out;
}

}  // namespace tessal_store::json
