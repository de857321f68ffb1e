#pragma once
// The write domain's view of what lies outside the process: where the write
// records lie on the Mac, and how a text meant for the musician is cleared of
// the host's paths. Every call reads the environment afresh.
#include "card/journal/store.hpp"
#include "host/text.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace tessal_host::protocol::write::world {

inline constexpr std::string_view card_writes_variable = "TESSAL_CARD_WRITES";

// The write records of this process: the journal store on `journals` and the
// folder `renders`, both directly beneath TESSAL_CARD_WRITES.
struct Folders {
    tessal_card::journal::store::JournalStore journals;
    std::filesystem::path renders;
};

// TESSAL_CARD_WRITES is unset, empty, relative or reaches the volumes folder,
// or a folder beneath it cannot be made or opened.
struct NoFolder {
    bool operator==(const NoFolder&) const = default;
};

// Makes `renders` and `journals` (with missing parents) and opens the journal
// store; nothing is kept for the next call.
std::expected<Folders, NoFolder> folders();

// `text` for the musician: the card's mount path (when given) becomes its
// label, every other path of the Mac becomes the words for what it is (the
// write records, the snapshots, or "a file on this Mac"), device names stay;
// then printable ASCII, at most 256 characters.
text::Detail words(std::string_view text, std::string_view mount_path, std::string_view label);

}  // namespace tessal_host::protocol::write::world
