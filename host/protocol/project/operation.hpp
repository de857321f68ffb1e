#pragma once
// The `project` domain's fifteen operations: the decoded values, their strict
// reader with the JSON reader's words, and the schema the contract takes.
#include "host/protocol/project/reels.hpp"
#include "host/protocol/project/wire.hpp"
#include "host/text.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::project {

namespace op {
struct State {
    bool operator==(const State&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
struct SaveAs {
    text::HostPath folder;
    bool operator==(const SaveAs&) const = default;
};
struct New {
    wire::Keep keep = wire::Keep::keep_autosave;
    bool operator==(const New&) const = default;
};
struct Open {
    text::HostPath folder;
    bool operator==(const Open&) const = default;
};
struct Recover {
    wire::Choice choice = wire::Choice::recover;
    bool operator==(const Recover&) const = default;
};
struct Collect {
    text::HostPath destination;
    bool operator==(const Collect&) const = default;
};
struct Search {
    text::HostPath folder;
    bool operator==(const Search&) const = default;
};
struct Relink {
    std::uint32_t source = 0;
    bool operator==(const Relink&) const = default;
};
struct Accept {
    std::uint32_t source = 0;
    bool operator==(const Accept&) const = default;
};
struct Sources {
    std::uint32_t start = 0;
    std::uint32_t count = 0;  // read as sent; the handler judges 1 to 128
    bool operator==(const Sources&) const = default;
};
struct Job {
    std::uint32_t job = 0;
    bool operator==(const Job&) const = default;
};
struct Cancel {
    std::uint32_t job = 0;
    bool operator==(const Cancel&) const = default;
};
struct Reels {
    bool operator==(const Reels&) const = default;
};
struct Reel {
    reels::ReelChange change;
    bool operator==(const Reel&) const = default;
};
}  // namespace op

using Operation = std::variant<op::State, op::Save, op::SaveAs, op::New, op::Open, op::Recover, op::Collect,
                               op::Search, op::Relink, op::Accept, op::Sources, op::Job, op::Cancel, op::Reels,
                               op::Reel>;
inline constexpr std::array<std::string_view, 15> operation_names = {
    "project.state",  "project.save",   "project.save_as", "project.new",     "project.open",
    "project.recover", "project.collect", "project.search", "project.relink", "project.accept",
    "project.sources", "project.job",    "project.cancel",  "project.reels",   "project.reel",
};

// The operation an object tagged by `op` holds, or the words of its refusal.
std::expected<Operation, std::string> read_operation(const tessal_platform::json::Value& v);

// The domain's union of the fifteen operations; the contract takes its branches.
schema::Json operation_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::project
