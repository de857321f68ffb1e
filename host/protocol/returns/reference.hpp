#pragma once
// `return.reference`: which slot files one stored snapshot of a card holds and
// what each holds, read from the snapshot store on the Mac, never a card; and
// the four wire types of its answer.
#include "host/protocol/returns/rows.hpp"
#include "host/protocol/returns/wire_summary.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::returns::reference {

namespace reel {
struct Reel {
    std::uint32_t frames = 0;
    std::uint32_t splices = 0;
    std::uint32_t kept_splices = 0;
    rows::RowDamage damage = rows::RowDamage::none;
    bool operator==(const Reel&) const = default;
};
struct Unreadable {
    rows::UnreadableReason reason;
    bool operator==(const Unreadable&) const = default;
};
struct NotRead {
    bool operator==(const NotRead&) const = default;
};
}  // namespace reel
using ReferenceReel = std::variant<reel::Reel, reel::Unreadable, reel::NotRead>;

struct ReferenceRow {
    std::uint8_t slot = 1;
    text::Detail path = text::Detail::lossy("");
    ReferenceReel reel;
    bool operator==(const ReferenceRow&) const = default;
};

struct CardReference {
    wire::SnapshotSummary snapshot;
    std::vector<ReferenceRow> reels;  // at most 256
    std::uint32_t reel_count = 0;
    bool operator==(const CardReference&) const = default;
};

namespace outcome {
struct Reference {
    CardReference reference;
    bool operator==(const Reference&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
}  // namespace outcome
using ReferenceOutcome = std::variant<outcome::Reference, outcome::NotFound>;

// The answer for the snapshot named by `snapshot` (an id as the request carried it).
ReferenceOutcome reference_of(const tessal_store::snapshots::SnapshotStore& store, std::string_view snapshot);

void write(rows::Writer& w, const ReferenceOutcome& outcome);
rows::Json reference_outcome_schema(rows::Generator& gen);

}  // namespace tessal_host::protocol::returns::reference
