/*
 * Plain value types that the cardset writers turn into JSON; each variant alternative becomes one
 * tag value, and defaulted equality lets tests compare whole answers.
 */
#pragma once
// The answer to each `cardset` operation, and the project state that
// `cardset.open` and every change answer with.
#include "host/protocol/cardset/operation.hpp"
#include "host/protocol/cardset/wire_export.hpp"
#include "host/protocol/cardset/wire_plan.hpp"
#include "host/protocol/settings/wire.hpp"

#include <vector>

namespace tessal_host::protocol::cardset {

namespace wire {

namespace reel_state {
// Narrower than the store's figures: state.cpp clamps frames to 32 bits and splices to 16 bits
// when filling these.
struct Ready { std::uint32_t frames = 0; std::uint16_t splices = 0; bool operator==(const Ready&) const = default; };
struct Refused { text::Detail reason; bool operator==(const Refused&) const = default; };
}  // namespace reel_state
using ReelState = std::variant<reel_state::Ready, reel_state::Refused>;

struct ReelInfo {
    std::uint32_t reel = 0;
    // An unnamed reel keeps this empty label; the schema says the window shows "Reel N" then.
    text::Label name = *text::Label::make("");
    ReelState state;
    bool operator==(const ReelInfo&) const = default;
};

struct AssignmentInfo {
    // Slot number, 1 to 32 per the schema.
    std::uint8_t slot = 0;
    std::uint32_t reel = 0;
    // Capped at 8388608 by the schema.
    std::uint32_t reserve_frames = 0;
    bool operator==(const AssignmentInfo&) const = default;
};

struct SetInfo {
    SetId id;
    SetName name;
    std::uint32_t revision = 0;
    std::vector<AssignmentInfo> assignments;
    // An empty optional is written as {"state":"none"}; an empty vector is still written as a
    // profile with no entries.
    std::optional<std::vector<settings::wire::ProfileEntry>> settings;  // none: `none`
    bool operator==(const SetInfo&) const = default;
};

namespace project_state {
struct Absent { bool operator==(const Absent&) const = default; };
struct Refused { bool operator==(const Refused&) const = default; };
struct Unreadable { text::Detail detail; bool operator==(const Unreadable&) const = default; };
struct Ready {
    std::vector<ReelInfo> reels;
    std::vector<SetInfo> sets;
    bool operator==(const Ready&) const = default;
};
// Answered when the reels or sets exceed the listing bounds, or an id, revision or profile entry
// cannot be put in wire form.
struct TooLarge { bool operator==(const TooLarge&) const = default; };
}  // namespace project_state
using ProjectState = std::variant<project_state::Absent, project_state::Refused, project_state::Unreadable,
                                  project_state::Ready, project_state::TooLarge>;

namespace changed {
struct Edited { ProjectState project; bool operator==(const Edited&) const = default; };
struct Unchanged { ProjectState project; bool operator==(const Unchanged&) const = default; };
// In Changed, Reason stands for the outcome "refused".
struct Created { ProjectState project; SetId set; bool operator==(const Created&) const = default; };
}  // namespace changed
using Changed = std::variant<changed::Edited, changed::Unchanged, changed::Created, Reason>;

void write(Writer& w, const ProjectState& state);
void write(Writer& w, const Changed& changed);

}  // namespace wire

namespace result {
struct Open { wire::ProjectState project; };
struct Create { wire::Changed outcome; };
struct Edit { wire::Changed outcome; };
struct Plan { wire::plan::Planned outcome; };
struct Export { wire::export_::ExportStarted outcome; };
struct Progress { wire::export_::ExportProgress progress; };
struct Cancel { bool cancelled = false; };
}  // namespace result

// One variant per operation, in the operations' order.
using OperationResult = std::variant<result::Open, result::Create, result::Edit, result::Plan, result::Export,
                                     result::Progress, result::Cancel>;

// Returns the JSON text of one answer.
std::string encode(const OperationResult& result);
wire::Json result_schema(wire::Generator& gen);

}  // namespace tessal_host::protocol::cardset
