/*
 * Keeps the shelf of a document's reels, where the current reel is marked by holding no
 * arrangement of its own, and builds the one empty reel of a new document.
 */
#include "host/protocol/reel/shelf.hpp"

#include "host/protocol/reel/session.hpp"
#include "store/projects/names.hpp"

namespace tessal_host::protocol::reel::shelf {

std::optional<std::string> reel_name(std::string_view text) {
    auto name = tessal_store::projects::ReelName::make(text);
    if (!name) return std::nullopt;
    return name->text();
}

// The first entry without an arrangement is the current one.
std::size_t Shelf::current() const {
    for (std::size_t i = 0; i < reels.size(); ++i)
        if (!reels[i].arrangement) return i;
    return 0;  // the shelf always holds the current reel; unreachable
}

Reels Reels::empty() {
    Reels out;
    out.reels.emplace_back(session::empty_arrangement(), std::nullopt);
    // The empty reel is id 1, so the next free id is 2.
    out.next = 2;
    return out;
}

}  // namespace tessal_host::protocol::reel::shelf
