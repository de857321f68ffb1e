#pragma once
// The reading half of the copy of a card reel: the slot file the client saw
// on a mounted card is copied into the snapshot store's blobs and verified,
// the copy is registered as a source, and its cue markers become the splices
// of a reel of its own. Nothing here touches the reel session.
#include "card/snapshot/editable.hpp"
#include "card/volume/probe.hpp"
#include "host/protocol/reel/card_audio.hpp"
#include "host/protocol/reel/import_read.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessal_host::protocol::reel::import::read_card_copy {

// The card reel to copy, as dispatch checked it.
struct CardReel {
    tessal_card::volume::probe::Volume volume;  // as the last listing described it
    tessal_card::snapshot::editable::ObservedReel observed;
    std::filesystem::path store_folder;
    text::Label row_name;  // the slot file's name as a label
};

// Reads the card reel into `registry`: one row, and what it made when it was
// read. None when `until` stopped the copy. `done` is 1 afterwards.
std::optional<ReadResult> read(SourceRegistry& registry, const CardReel& reel,
                               const std::optional<std::filesystem::path>& sources_folder,
                               std::atomic<std::uint32_t>& done, const card_audio::Until& until);

}  // namespace tessal_host::protocol::reel::import::read_card_copy
