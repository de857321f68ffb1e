#pragma once
// The process and its one session over standard input and output.
#include "host/frame.hpp"
#include "host/protocol/operation.hpp"
#include "host/text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::serve {

struct StreamFailed {
    std::string text;
};
struct EndedByFault {
    protocol::Fault fault;
};
// How a session ended other than cleanly.
using SessionEnd = std::variant<EndedByFault, StreamFailed>;

// Serves one session; nothing when the input ended cleanly between frames.
std::optional<SessionEnd> serve(frame::FrameReader& in, int out_fd, const text::Digest& contract);

// The protocol's operation names, in the order of the published union.
const std::vector<std::string>& operation_names();

// The refusal of an operation that no domain decodes.
protocol::Refusal refusal_for(const tessal_platform::json::Value& operation, std::string_view error);

// The bytes of one answer; `result_too_large` in its place when it would not fit.
std::string encode_reply(const text::RequestId& id, const protocol::Answer& answer, std::size_t limit);

}  // namespace tessal_host::serve

namespace tessal_host {

// The whole process: arguments, session, shut-down. Returns the exit status.
// `contract_digest` is the contract's digest as 64 hex digits, made when the
// program was built (contract::built_in_digest).
int run_process(int argc, char** argv, std::string_view contract_digest);

}  // namespace tessal_host
