#include "store/json.hpp"

#include <array>
#include <cstdint>

namespace tessal_store::json {
namespace {

// For each byte below 0x80: 0 when it is written as it is, otherwise the
// letter of its short escape, or 'u' for the six-character form.
constexpr std::array<char, 128> escapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

char escape_of(unsigned char c) { return c < 0x80 ? escapes[c] : 0; }

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char escape = escape_of(c);
        if (escape == 0) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        if (escape == 'u') {
            const char digits[] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(digits, sizeof digits);
        } else {
            out.push_back(escape);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

std::string string(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

}  // namespace tessal_store::json
