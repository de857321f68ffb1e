#pragma once
// `settings.read_card`: reads a card's `options.txt` under the card act so
// that the settings memory knows it. Runs on the main thread and blocks it
// for a fresh listing when needed and for a read of at most 65,537 bytes.
#include "host/protocol/settings/card_file.hpp"
#include "host/protocol/settings/wire_open.hpp"
#include "host/text.hpp"

#include <functional>

namespace tessal_host::protocol::settings::reader {

// Finds the volume by its key (listing the volumes again when the last
// listing lacks it), checks that it is a card and still the same mount,
// takes the `settings_read` act, and reads `options.txt` from the card's
// root without following a link. Only the answer `read` changes the memory;
// a folder, a link or no entry at that name reads as `found` false.
wire::CardRead read_card(const text::Digest& volume);

// The same on a memory of the caller's; `holding_act` runs once the act is
// taken, before the card is opened (a seam for tests that pull the card).
wire::CardRead read_card(card_file::Memory& memory, const text::Digest& volume,
                         const std::function<void()>& holding_act = {});

}  // namespace tessal_host::protocol::settings::reader
