#pragma once
// `OperationResult`, the `card` domain's answer: one variant per operation,
// written `op` first and then its one member, and the six branches the
// contract's result schema takes.
#include "host/protocol/card/contents.hpp"
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/reel/import.hpp"

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::card {

namespace result {
struct Contents {
    contents::ContentsStart outcome;
    bool operator==(const Contents&) const = default;
};
struct ContentsCancel {
    bool cancelled = false;
    bool operator==(const ContentsCancel&) const = default;
};
struct ContentsStatus {
    contents::ContentsState state;
    bool operator==(const ContentsStatus&) const = default;
};
struct Organize {
    contents::ContentsStart outcome;
    bool operator==(const Organize&) const = default;
};
struct OpenCopy {
    reel::import::ImportStart outcome;
    bool operator==(const OpenCopy&) const = default;
};
struct Volumes {
    std::vector<CardVolume> volumes;  // at most 32, by mount path
    bool operator==(const Volumes&) const = default;
};
}  // namespace result

// In the results' own declaration order, which differs from the operations'.
using OperationResult = std::variant<result::Contents, result::ContentsCancel, result::ContentsStatus,
                                     result::Organize, result::OpenCopy, result::Volumes>;
inline constexpr std::array<std::string_view, 6> result_names = {
    "card.contents", "card.contents_cancel", "card.contents_status", "card.organize", "card.open_copy", "card.volumes",
};

void write(tessal_platform::json::Writer& w, const OperationResult& r);
// The result's compact JSON.
std::string encode(const OperationResult& r);

schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::card
