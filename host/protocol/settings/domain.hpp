#pragma once
// The `settings` domain: the catalog of firmware MG204, chord conversions,
// the settings file the host knows described key by key, a profile's preview
// on it (nothing is written), and the read of a card's settings file. The
// domain keeps no state: what it knows of files is the settings memory, what
// it knows of the format is the settings engine.
#include "host/protocol/frames.hpp"
#include "host/protocol/settings/card_file.hpp"
#include "host/protocol/settings/operation.hpp"
#include "host/protocol/settings/result.hpp"
#include "host/protocol/settings/source.hpp"
#include "morphagene/options/profile.hpp"

#include <expected>
#include <string_view>

namespace tessal_host::protocol::settings {

// Answers one operation, or refuses it `unavailable` when the engine's
// catalog and the wire's twelve keys disagree.
std::expected<OperationResult, Refusal> dispatch(Operation operation);

// One catalog entry as the editor shows it; none when it does not convert.
std::optional<wire::KeyInfo> key_info(const tessal_morphagene::options::profile::CatalogEntry& entry,
                                      const tessal_morphagene::options::profile::FirmwareProfile& firmware);

// The description of one learned file: `file`, or `unreadable` when the
// engine refuses it (too large, or line 1 not a header).
std::expected<wire::OpenFile, Unavailable> opened(std::string_view bytes, const card_file::CardOrigin& origin);

// The answers of the four operations that read no card; open and preview
// work on the source the settings memory chose.
std::expected<result::Catalog, Unavailable> catalog();
std::expected<ChordOutcome, Unavailable> chord(const ChordFrom& from);
std::expected<wire::OpenFile, Unavailable> open(const source::Source& source);
std::expected<wire::Previewed, Unavailable> preview(const source::Source& source, const op::Preview& request);

}  // namespace tessal_host::protocol::settings
