#pragma once
// Which settings file `settings.open` and `settings.preview` work on.
#include "host/protocol/settings/card_file.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tessal_host::protocol::settings::source {

namespace kind {
// The host knows no settings file for this request.
struct None {
    bool operator==(const None&) const = default;
};
// The card (or snapshot) learned holds no `options.txt`.
struct Missing {
    card_file::CardOrigin origin;
    bool operator==(const Missing&) const = default;
};
// The learned `options.txt` (at most 65,537 bytes) and where it came from.
struct File {
    std::string bytes;
    card_file::CardOrigin origin;
    bool operator==(const File&) const = default;
};
}  // namespace kind
using Source = std::variant<kind::None, kind::Missing, kind::File>;

// With a volume key: the file read last from that very card, or none.
// Without: the last learned file, else the once-computed fallback, else none.
Source choose_source(card_file::Memory& memory, const std::optional<text::Digest>& volume);
// The same on the process memory.
Source choose_source(const std::optional<text::Digest>& volume);

}  // namespace tessal_host::protocol::settings::source
