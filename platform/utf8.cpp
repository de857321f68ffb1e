#include "platform/utf8.hpp"

namespace tessal_platform::utf8 {

bool next_scalar(std::string_view t, std::size_t& pos, char32_t& out) {
    auto b0 = static_cast<unsigned char>(t[pos]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > t.size()) return false;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(t[pos + i]);
        if ((b >> 6) != 0x2) return false;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    pos += len;
    out = c;
    return true;
}

bool free_of_controls(std::string_view t) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < t.size()) {
        if (!next_scalar(t, pos, c)) return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace tessal_platform::utf8
