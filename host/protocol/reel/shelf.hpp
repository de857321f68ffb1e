#pragma once
// The reels of the open document beside the one being edited (`Shelf`), and
// the reels as the project domain hands a document over (`Reels`).
#include "reel/arrange.hpp"
#include "reel/ids.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::reel::shelf {

using tessal_reel::Arrangement;
using tessal_reel::ReelId;

// A reel's name as a project keeps it (`ReelName`): 1 to 255 bytes of UTF-8
// without a control character; none for any other text.
std::optional<std::string> reel_name(std::string_view text);

// One reel of the document. The current reel's arrangement is the session's
// own, so its entry holds none.
struct Shelved {
    std::optional<std::string> name;
    std::optional<Arrangement> arrangement;
    ReelId id;
    // The reel's output frames as last computed, with the revision id they
    // are for; the reel list reuses it while that revision is current.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> frames = std::nullopt;
};

struct Shelf {
    std::vector<Shelved> reels;  // in the document's order; exactly one is current
    std::vector<std::pair<std::size_t, Shelved>> removed;  // with the place each stood at
    std::uint64_t next = 2;  // the next free ReelId

    // The index of the current reel's entry.
    std::size_t current() const;
};

// A document's reels in their order (the first becomes current) and its next
// free ReelId.
struct Reels {
    std::vector<std::pair<Arrangement, std::optional<std::string>>> reels;
    std::uint64_t next = 2;

    // The one unnamed empty reel of a new document.
    static Reels empty();
};

// `a` + 1, staying at the largest 64-bit value.
constexpr std::uint64_t saturating_next(std::uint64_t a) { return a == ~std::uint64_t{0} ? a : a + 1; }

}  // namespace tessal_host::protocol::reel::shelf
