/*
 * Hand-written UTF-8 decoding and encoding, with validation, Unicode white-space trimming, a
 * control-character check and lossy repair built on top. next_scalar is the one decoder: every
 * reader here walks the text by calling it and treats false as malformed input. lossy pairs it
 * with malformed_length, which decides how many bytes one U+FFFD replaces.
 */
#include "platform/utf8.hpp"

namespace tessal_platform::utf8 {

bool next_scalar(std::string_view t, std::size_t& pos, char32_t& out) {
    // Requires pos < t.size(); every caller here checks that before calling.
    auto b0 = static_cast<unsigned char>(t[pos]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // continuation bytes and bytes from 0xF8 up give 0 and are refused.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > t.size()) return false;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(t[pos + i]);
        if ((b >> 6) != 0x2) return false;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table holds the least value each length may encode, so C0 80, which decodes to 0, is
    // refused as overlong. pos moves only after every check has passed, so it is unchanged on
    // failure.
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    pos += len;
    out = c;
    return true;
}

// c is taken to be a scalar value and is not checked; for example, U+00E9 becomes C3 A9.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool valid(std::string_view t) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < t.size())
        if (!next_scalar(t, pos, c)) return false;
    return true;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view t) {
    std::size_t start = 0;
    while (start < t.size()) {
        std::size_t pos = start;
        char32_t c = 0;
        // Stops at the first character that is not white space, or at the first malformed byte,
        // which counts as another character.
        if (!next_scalar(t, pos, c) || !is_space(c)) break;
        start = pos;
    }
    // From the end: find the start of the last character each time.
    std::size_t end = t.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(t[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
        std::size_t pos = begin;
        char32_t c = 0;
        if (!next_scalar(t, pos, c) || pos != end || !is_space(c)) break;
        end = begin;
    }
    return t.substr(start, end - start);
}

bool free_of_controls(std::string_view t) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < t.size()) {
        if (!next_scalar(t, pos, c)) return false;
        // Refuses C0 controls, DEL and C1 controls; for example, U+0085 (C2 85) fails.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

namespace {

// How many bytes from `pos` form the start of a sequence that is malformed
// only because it ends early: at least one.
std::size_t malformed_length(std::string_view t, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(t[pos]);
    std::size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // The second-byte bounds exclude overlong forms after E0 and F0, surrogates after ED, and
    // values past U+10FFFF after F4. C0, C1, F5 to FF and stray continuation bytes take the else
    // branch and count one byte each.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    std::size_t used = 1;
    // Counts leading bytes that could still form a valid character. For ED A0 80, A0 is above 9F,
    // so one byte is returned, and A0 and 80 then each become their own replacement.
    while (used < len && pos + used < t.size()) {
        const auto b = static_cast<unsigned char>(t[pos + used]);
        if (used == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
        ++used;
    }
    return used;
}

}  // namespace

std::string lossy(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t start = pos;
        char32_t c = 0;
        if (next_scalar(t, pos, c)) {
            // A valid character is copied as its original bytes, not re-encoded.
            out.append(t.substr(start, pos - start));
        } else {
            out.append("\xEF\xBF\xBD");
            // Advances at least one byte each time, so the loop always ends.
            pos += malformed_length(t, pos);
        }
    }
    return out;
}

}  // namespace tessal_platform::utf8
