/*
 * Turns a source error into short text naming its kind, adding the frame for Ended and the
 * decoder's own text for Decode.
 */
#include "render/sources.hpp"

#include <fmt/format.h>

namespace tessal_render::sources {

std::string SourceError::debug() const {
    using namespace source_error;
    struct Visitor {
        std::string operator()(const Unknown&) const { return "Unknown"; }
        std::string operator()(const Mismatch&) const { return "Mismatch"; }
        std::string operator()(const ContentChanged&) const { return "ContentChanged"; }
        // Doubled braces are fmt's way to print literal { and }.
        std::string operator()(const Ended& e) const { return fmt::format("Ended {{ frame: {} }}", e.frame); }
        std::string operator()(const InvalidSamples&) const { return "InvalidSamples"; }
        std::string operator()(const Decode& e) const {
            return fmt::format("Decode({})", tessal_media::decoding::text(e.kind));
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace tessal_render::sources
