#pragma once
// The protocol's root: the union of the ten domains' operations and results,
// how a request's operation is decoded, and dispatch to the domain that serves it.
#include "host/protocol/app.hpp"
#include "host/protocol/audition/operation.hpp"
#include "host/protocol/card/operation.hpp"
#include "host/protocol/cardset/operation.hpp"
#include "host/protocol/frames.hpp"
#include "host/protocol/project/operation.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/returns/wire.hpp"
#include "host/protocol/settings/operation.hpp"
#include "host/protocol/suggest/wire.hpp"
#include "host/protocol/write/operation.hpp"
#include "host/schema.hpp"
#include "platform/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_host::protocol {

using Operation = std::variant<app::Operation, audition::Operation, card::Operation, cardset::Operation, project::Operation,
                               reel::Operation, returns::wire::Operation, settings::Operation,
                               suggest::wire::Operation, write::Operation>;

// The one text of a failed decoding, whatever each domain's reader disliked.
inline constexpr std::string_view decode_error_text = "data did not match any variant of untagged enum Operation";

std::expected<Operation, std::string> decode_operation(const tessal_platform::json::Value& v);

// A domain's result object, `op` first, members in their published order:
// built as `body`, or already written as compact JSON in `encoded`.
struct OperationResult {
    Ordered body = {};
    std::string encoded = {};
};
using Answer = std::variant<OperationResult, Refusal>;

Answer dispatch(Operation op);

schema::Json operation_schema(schema::Generator& gen);
schema::Json result_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol
