/*
 * Turns a RegistryError into either a sentence for the musician or a compact debug form, visiting
 * the variant with one lambda per alternative in each method. std::visit needs a handler for every
 * alternative, so an alternative added to the variant must get a lambda in both methods or the
 * code does not compile. Nested errors such as ModelError, FileVerdict and MappingRefusal are
 * rendered by their own text or debug methods.
 */
#include <fmt/format.h>

#include "reel/overload.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::sources::registry {

using tessal_reel::Overload;

std::string RegistryError::text() const {
    return std::visit(
        Overload{
            [](const Model& e) { return fmt::format("The source does not fit the reel: {}.", e.error.text()); },
            [](const File& e) { return e.verdict.text(); },
            [](const NoFrames&) { return std::string("The file holds no audio."); },
            [](const UnknownSource& e) { return fmt::format("The project has no source {}.", e.source.text()); },
            [](const ChannelMapping& e) { return e.refusal.text(); },
            [](const PlaceHeld& e) {
                // Only the source is named; the facts this alternative carries do not appear in
                // the sentence.
                return fmt::format("The file lies where source {} lies, and now holds other bytes than it.",
                                   e.source.text());
            },
            [](const DecodedAudioDiffers& e) {
                // The version prints as its bare number through get(), while sources use their own
                // text().
                return fmt::format("The file holds the bytes of version {} but decodes to other audio.",
                                   e.version.get());
            },
            [](const VersionOfAnother& e) {
                return fmt::format("The file's bytes are already version {} of source {}.", e.version.get(),
                                   e.source.text());
            },
        },
        value);
}

std::string RegistryError::debug() const {
    return std::visit(
        Overload{
            [](const Model& e) { return fmt::format("Model({})", e.error.debug()); },
            [](const File& e) { return fmt::format("File({})", e.verdict.debug()); },
            [](const NoFrames&) { return std::string("NoFrames"); },
            [](const UnknownSource& e) { return fmt::format("UnknownSource({})", e.source.debug()); },
            [](const ChannelMapping& e) { return fmt::format("ChannelMapping({})", e.refusal.debug()); },
            [](const PlaceHeld& e) { return fmt::format("PlaceHeld {{ source: {} }}", e.source.debug()); },
            [](const DecodedAudioDiffers& e) { return fmt::format("DecodedAudioDiffers({})", e.version.debug()); },
            [](const VersionOfAnother& e) {
                // Doubled braces are fmt's escape for a literal brace, so the output reads
                // VersionOfAnother { source: ..., version: ... }.
                return fmt::format("VersionOfAnother {{ source: {}, version: {} }}", e.source.debug(),
                                   e.version.debug());
            },
        },
        value);
}

}  // namespace tessal_store::sources::registry
