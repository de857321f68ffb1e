/*
 * Implements the checked wire text types, plus Detail. Each type's valid holds its byte rule.
 * TESSAL_TEXT_COMMON then gives the type a reader that requires a JSON string and calls make, a
 * schema with the matching length bounds and pattern, and its one error message. Detail has no
 * reader. It is made by lossy, which maps any text into its rule, and debug gives its escaped form
 * for diagnostics.
 */
#include "host/text.hpp"

#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace tessal_host::text {
namespace {

bool ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool lower_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Length is counted in bytes and every byte must satisfy pred, so any non-ASCII byte fails the
// ASCII-only rules.
template <class Pred>
bool all_bytes(std::string_view t, std::size_t min, std::size_t max, Pred pred) {
    if (t.size() < min || t.size() > max) return false;
    for (unsigned char c : t)
        if (!pred(c)) return false;
    return true;
}

schema::Json string_schema(int min, int max, std::string_view pattern) {
    return schema::Json{{"type", "string"}, {"minLength", min}, {"maxLength", max}, {"pattern", std::string(pattern)}};
}

template <class T>
std::expected<T, std::string> read_checked(const tessal_platform::json::Value& v) {
    auto s = tessal_platform::json::read_string(v);
    // A non-string value keeps the JSON reader's own error text. Only a string that breaks the
    // rule gets the type's message.
    if (!s) return std::unexpected(s.error().text());
    if (auto t = T::make(std::move(*s))) return std::move(*t);
    return std::unexpected(T::message());
}

}  // namespace

// Min, Max and Pattern go only into the schema, so each valid function has to match them by hand.
#define TESSAL_TEXT_COMMON(Name, Min, Max, Pattern, Message)                                     \
    std::expected<Name, std::string> Name::read(const tessal_platform::json::Value& v) {          \
        return read_checked<Name>(v);                                                             \
    }                                                                                             \
    schema::Json Name::schema() { return string_schema(Min, Max, Pattern); }                      \
    const std::string& Name::message() {                                                          \
        static const std::string m = Message;                                                     \
        return m;                                                                                 \
    }

bool RequestId::valid(std::string_view t) {
    return all_bytes(t, 1, 64, [](unsigned char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}
TESSAL_TEXT_COMMON(RequestId, 1, 64, "^[A-Za-z0-9_-]+$",
                   "RequestId must be 1 to 64 characters matching ^[A-Za-z0-9_-]+$")

bool Token::valid(std::string_view t) {
    return all_bytes(t, 1, 64,
                     [](unsigned char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
}
TESSAL_TEXT_COMMON(Token, 1, 64, "^[A-Za-z0-9._+-]+$", "Token must be 1 to 64 characters matching ^[A-Za-z0-9._+-]+$")

bool Digest::valid(std::string_view t) { return all_bytes(t, 64, 64, lower_hex); }
TESSAL_TEXT_COMMON(Digest, 64, 64, "^[0-9a-f]{64}$", "Digest must be 64 to 64 characters matching ^[0-9a-f]{64}$")

bool Commit::valid(std::string_view t) { return all_bytes(t, 40, 40, lower_hex); }
TESSAL_TEXT_COMMON(Commit, 40, 40, "^[0-9a-f]{40}$", "Commit must be 40 to 40 characters matching ^[0-9a-f]{40}$")

bool Label::valid(std::string_view t) { return t.size() <= 255 && tessal_platform::utf8::free_of_controls(t); }
TESSAL_TEXT_COMMON(Label, 0, 255, "^[^\\u0000-\\u001f\\u007f-\\u009f]*$",
                   "Label must be 0 to 255 bytes of UTF-8 matching ^[^\\u0000-\\u001f\\u007f-\\u009f]*$")

bool HostPath::valid(std::string_view t) {
    // A leading slash is required, so "/" alone is the shortest path accepted.
    return !t.empty() && t.size() <= 1024 && t.front() == '/' && tessal_platform::utf8::free_of_controls(t);
}
TESSAL_TEXT_COMMON(HostPath, 1, 1024, "^/[^\\u0000-\\u001f\\u007f-\\u009f]*$",
                   "HostPath must be 1 to 1024 bytes of UTF-8 matching ^/[^\\u0000-\\u001f\\u007f-\\u009f]*$")
#undef TESSAL_TEXT_COMMON

bool Detail::valid(std::string_view t) {
    return all_bytes(t, 0, 256, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

Detail Detail::lossy(std::string_view t) {
    std::string out;
    std::size_t pos = 0;
    // Output stops at 256 characters, so longer input is cut. Each decoded scalar, even a
    // four-byte one, yields exactly one output character.
    while (pos < t.size() && out.size() < 256) {
        char32_t c = 0;
        if (!tessal_platform::utf8::next_scalar(t, pos, c)) {
            // Not UTF-8 at this byte: it stands for one character of its own.
            ++pos;
            // U+FFFD lies outside the printable range, so a bad byte is written as '?'.
            c = 0xFFFD;
        }
        out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
    }
    return Detail(std::move(out));
}

schema::Json Detail::schema() { return string_schema(0, 256, "^[ -~]*$"); }

std::string Detail::debug() const {
    std::string out = "Detail(\"";
    // Only quote and backslash are escaped. Every other character is copied as it is.
    for (char c : text_) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

}  // namespace tessal_host::text
