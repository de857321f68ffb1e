#include "reel/splice.hpp"

#include <cstdint>

namespace tessal_reel::splice {
namespace {

// Walks UTF-8, refusing malformed sequences, overlong forms, surrogates and
// code points past U+10FFFF, and control characters.
bool is_clean_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char b = *p;
        std::uint32_t cp;
        int extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace

std::expected<SpliceLabel, ModelError> SpliceLabel::make(std::string_view text) {
    if (text.size() >= 256 || !is_clean_utf8(text)) return std::unexpected(ModelError::InvalidLabel{});
    return SpliceLabel(std::string(text));
}

std::expected<Splice, ModelError> Splice::make(SpliceId id, SpliceLabel label, std::vector<Span> spans) {
    if (spans.empty()) return std::unexpected(ModelError::EmptySplice{});
    return Splice{id, std::move(label), std::move(spans)};
}

}  // namespace tessal_reel::splice
