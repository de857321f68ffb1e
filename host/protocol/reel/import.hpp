#pragma once
// The wire types of the reel domain's import-like jobs (files, the sample
// reel, the copy of a card reel): the answer to a start, `ImportStart`.
#include "host/protocol/reel/wire.hpp"

#include <cstdint>
#include <variant>

namespace tessal_host::protocol::reel::import {

using wire::Generator;
using wire::Json;
using wire::Writer;

namespace import_start {
struct Started {
    std::uint32_t job = 0;
    std::uint32_t files = 0;
    bool operator==(const Started&) const = default;
};
struct Busy {
    std::uint32_t job = 0;  // the running job
    bool operator==(const Busy&) const = default;
};
struct CardBusy {
    bool operator==(const CardBusy&) const = default;
};
struct RecoveryPending {
    bool operator==(const RecoveryPending&) const = default;
};
}  // namespace import_start
// The answer of `reel.import`, `reel.sample` and `card.open_copy`, tagged by `outcome`.
using ImportStart = std::variant<import_start::Started, import_start::Busy, import_start::CardBusy,
                                 import_start::RecoveryPending>;
void write(Writer& w, const ImportStart& s);
Json import_start_schema(Generator& gen);

}  // namespace tessal_host::protocol::reel::import
