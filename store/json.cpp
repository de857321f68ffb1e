/*
 * Writes the store's compact JSON texts. append_string copies each run of bytes that needs no
 * escape in a single append and writes an escape between runs. string, object and the number
 * writers build on it or on std::to_chars, and object reserves its buffer from the members' sizes
 * before appending.
 */
#include "store/json.hpp"

#include <charconv>

namespace tessal_store::json {
namespace {

template <class N>
std::string decimal(N value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 characters hold every 64-bit number
    return std::string(digits, end);
}

template <class N>
void append_decimal(std::string& out, N value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The unsigned cast keeps bytes from 0x80 up, every UTF-8 lead and continuation byte among
        // them, above 0x20, so they stay in the copied run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The pending run is copied before the escape so the output keeps the input's order.
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    // The run after the last escape, or the whole text when nothing needed one.
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

std::string string(std::string_view text) {
    std::string out;
    // Two more bytes for the quotes; escapes may still grow the buffer.
    out.reserve(text.size() + 2);
    append_string(out, text);
    return out;
}

std::string object(std::span<const Member> members) {
    // The buffer is sized once (keys are plain member names that escape to
    // themselves), with a spare byte for a closing line feed.
    std::size_t size = 2;
    // The 4 covers a key's two quotes, the colon and the comma, and the 2 covers the braces:
    // {"a":1} is 7 bytes against a size of 8.
    for (const Member& m : members) size += m.key.size() + m.value.size() + 4;
    std::string out;
    out.reserve(size + 1);
    out += '{';
    bool first = true;
    for (const Member& m : members) {
        // A comma goes before every member but the first.
        if (!first) out += ',';
        first = false;
        append_string(out, m.key);
        out += ':';
        out += m.value;
    }
    out += '}';
    return out;
}

std::string object(std::initializer_list<Member> members) {
    return object(std::span<const Member>(members.begin(), members.size()));
}

std::string number(std::uint64_t value) { return decimal(value); }
std::string number(std::int64_t value) { return decimal(value); }
std::string number(std::uint32_t value) { return decimal(value); }
std::string number(std::int32_t value) { return decimal(value); }
void append_number(std::string& out, std::uint64_t value) { append_decimal(out, value); }
void append_number(std::string& out, std::int64_t value) { append_decimal(out, value); }

}  // namespace tessal_store::json
