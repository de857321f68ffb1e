/*
 * Builds splice labels and splices, refusing label text that is too long or not control-free
 * UTF-8, and refusing an empty span list.
 */
#include "reel/splice.hpp"

#include "platform/utf8.hpp"

#include <cstdint>

namespace tessal_reel::splice {

std::expected<SpliceLabel, ModelError> SpliceLabel::make(std::string_view text) {
    // `size()` counts bytes, so 255 bytes of multibyte UTF-8 pass even though that is fewer than
    // 255 characters.
    if (text.size() >= 256 || !tessal_platform::utf8::free_of_controls(text))
        return std::unexpected(ModelError::InvalidLabel{});
    return SpliceLabel(std::string(text));
}

std::expected<Splice, ModelError> Splice::make(SpliceId id, SpliceLabel label, std::vector<Span> spans) {
    if (spans.empty()) return std::unexpected(ModelError::EmptySplice{});
    return Splice{id, std::move(label), std::move(spans)};
}

}  // namespace tessal_reel::splice
