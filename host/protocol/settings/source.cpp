/*
 * Turns what the card-file memory has learned into a `Source`. No record gives `None`, a record
 * without bytes gives `Missing`, and otherwise the result is `File`. The second overload applies
 * this to the process-wide memory.
 */
#include "host/protocol/settings/source.hpp"

namespace tessal_host::protocol::settings::source {

Source choose_source(card_file::Memory& memory, const std::optional<text::Digest>& volume) {
    std::optional<card_file::Learned> learned;
    if (volume) {
        learned = memory.card_read_last(volume->str());
    } else {
        learned = memory.last_learned();
        if (!learned) learned = memory.fallback();
    }
    if (!learned) return kind::None{};
    if (!learned->bytes) return kind::Missing{std::move(learned->origin)};
    return kind::File{std::move(*learned->bytes), std::move(learned->origin)};
}

Source choose_source(const std::optional<text::Digest>& volume) {
    return choose_source(card_file::process::MEMORY(), volume);
}

}  // namespace tessal_host::protocol::settings::source
