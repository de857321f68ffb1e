#pragma once
// `OperationResult`, the `project` domain's answer: one variant per
// operation, written `op` first and then its members in their published
// order, and the fifteen branches the contract's result schema takes.
#include "host/protocol/project/operation.hpp"
#include "host/protocol/project/reels.hpp"
#include "host/protocol/project/wire.hpp"

#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol::project {

namespace result {
struct State {
    wire::ProjectStatus project;
    bool operator==(const State&) const = default;
};
struct Save {
    wire::Saved outcome;
    bool operator==(const Save&) const = default;
};
struct SaveAs {
    wire::Saved outcome;
    bool operator==(const SaveAs&) const = default;
};
struct New {
    wire::Closed outcome;
    bool operator==(const New&) const = default;
};
// The six answers that start a job differ only in their `op`.
template <std::size_t Op>
struct Started {
    wire::JobStart outcome;
    bool operator==(const Started&) const = default;
};
using Open = Started<4>;
using Recover = Started<5>;
using Collect = Started<6>;
using Search = Started<7>;
using Relink = Started<8>;
using Accept = Started<9>;
struct Sources {
    std::uint32_t total = 0;
    std::uint32_t start = 0;
    std::vector<wire::sources::SourceCheckRow> rows;
    bool operator==(const Sources&) const = default;
};
struct Job {
    wire::JobState state;
    bool operator==(const Job&) const = default;
};
struct Cancel {
    bool cancelled = false;
    bool operator==(const Cancel&) const = default;
};
struct Reels {
    reels::ReelRows reels;
    reels::RemovedReel removed;
    bool operator==(const Reels&) const = default;
};
struct Reel {
    reels::ReelChanged outcome;
    bool operator==(const Reel&) const = default;
};
}  // namespace result

// In the operations' order, so a result's index names its `op`.
using OperationResult =
    std::variant<result::State, result::Save, result::SaveAs, result::New, result::Open, result::Recover,
                 result::Collect, result::Search, result::Relink, result::Accept, result::Sources, result::Job,
                 result::Cancel, result::Reels, result::Reel>;

void write(tessal_platform::json::Writer& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::project
