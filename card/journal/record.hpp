#pragma once
// One event of a write's journal. Every step of a write that must survive a
// crash, a pulled card or a killed process is recorded as one of these
// twenty records before or after it happens; the journal store wraps each in
// a checksummed line. The JSON form is fixed: "event" and the tag first, then
// the members in declared order; the reader takes members in any order and
// refuses what does not belong.
#include "card/plan/slot.hpp"
#include "card/plan/strict.hpp"
#include "card/plan/types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::journal::record {

using plan::slot::Target;
using plan::slot::Token;
using plan::types::EncodeError;
using plan::types::Expected;
using tessal_store::snapshots::Sha256;

// A target that did not hold what the run expected.
struct Changed {
    Target target = Target::settings();
    Expected expected;
    Expected found;
    bool operator==(const Changed&) const = default;
};

// A root file outside the targets that changed, appeared or vanished.
struct UntouchedChange {
    std::string name;
    std::optional<Sha256> expected;  // none: a file the plan did not know
    std::optional<Sha256> found;     // none: the file is gone
    bool operator==(const UntouchedChange&) const = default;
};

// How a rename treats the final name.
enum class Mode : std::uint8_t { Replace, Exclusive };

namespace event {
struct Plan { plan::types::WritePlan plan; bool operator==(const Plan&) const = default; };
struct Run { std::uint32_t run = 0; Token token; bool operator==(const Run&) const = default; };
struct Precondition {
    std::uint32_t run = 0;
    std::vector<Changed> changed;
    std::vector<UntouchedChange> untouched;
    bool operator==(const Precondition&) const = default;
};
struct Staging {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::string temp;
    bool operator==(const Staging&) const = default;
};
struct NameTaken {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::string temp;
    bool operator==(const NameTaken&) const = default;
};
struct Staged {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::string temp;
    std::uint64_t size = 0;
    Sha256 sha256;
    bool operator==(const Staged&) const = default;
};
struct Cleaned {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::string temp;
    bool sidecar_removed = false;
    bool operator==(const Cleaned&) const = default;
};
struct Publishing {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::string temp;
    Mode mode = Mode::Replace;
    bool operator==(const Publishing&) const = default;
};
struct Published {
    std::uint32_t run = 0;
    Target target = Target::settings();
    bool operator==(const Published&) const = default;
};
struct Flushed {
    std::uint32_t run = 0;
    Target target = Target::settings();
    bool operator==(const Flushed&) const = default;
};
struct ReadBack {
    std::uint32_t run = 0;
    Target target = Target::settings();
    std::optional<Sha256> sha256;  // none: the final file was absent
    bool matches = false;
    bool operator==(const ReadBack&) const = default;
};
struct Written { std::uint32_t run = 0; bool operator==(const Written&) const = default; };
struct Stopped {
    std::uint32_t run = 0;
    std::string reason;
    bool operator==(const Stopped&) const = default;
};
struct Remounted {
    bool verified = false;
    std::vector<Target> mismatched;
    bool operator==(const Remounted&) const = default;
};
struct Ejected { bool operator==(const Ejected&) const = default; };
struct EjectedUnconfirmed { std::string why; bool operator==(const EjectedUnconfirmed&) const = default; };
struct EjectRefused { std::string message; bool operator==(const EjectRefused&) const = default; };
struct Reconciled { std::string outcome; bool operator==(const Reconciled&) const = default; };
struct Removing { std::string temp; bool operator==(const Removing&) const = default; };
struct Removed {
    std::string temp;
    bool sidecar_removed = false;
    bool operator==(const Removed&) const = default;
};
}  // namespace event

// The variants in declared order: their index is the tag's position.
using Record = std::variant<event::Plan, event::Run, event::Precondition, event::Staging, event::NameTaken,
                            event::Staged, event::Cleaned, event::Publishing, event::Published, event::Flushed,
                            event::ReadBack, event::Written, event::Stopped, event::Remounted, event::Ejected,
                            event::EjectedUnconfirmed, event::EjectRefused, event::Reconciled, event::Removing,
                            event::Removed>;

// "plan", "run", ..., "removed".
std::string_view tag_of(const Record& record);

// The record's compact JSON appended to `out`; fails only for a plan that
// cannot be encoded, and then appends nothing.
std::expected<void, EncodeError> write(std::string& out, const Record& record);
std::expected<std::string, EncodeError> to_json(const Record& record);

plan::strict::Read<Record> read(const plan::strict::Value& value);

}  // namespace tessal_card::journal::record
