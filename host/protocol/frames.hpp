#pragma once
// The session's frames: what the client sends (hello, request), what the host
// answers (welcome, result, refused, fault), the limits, refusals and faults.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessal_host::protocol {

using tessal_platform::json::Ordered;

inline constexpr std::uint32_t protocol_version = 1;

struct Limits {
    std::uint32_t client_frame = 65536;
    std::uint32_t host_frame = 1048576;
    Ordered to_json() const;
};
inline constexpr Limits limits{};

// --- Refusal: one request refused; the session goes on. ---
struct UnknownOperation {};
struct InvalidOperation { text::Detail detail; };
struct ResultTooLarge { std::uint32_t limit; };
struct Unavailable {};
struct StaleRevision {};
using Refusal = std::variant<UnknownOperation, InvalidOperation, ResultTooLarge, Unavailable, StaleRevision>;
Ordered to_json(const Refusal& r);

// --- Fault: the session cannot go on; the host exits with status 2. ---
struct FrameTooLarge { std::uint32_t limit; };
struct UnterminatedFrame {};
struct InvalidJson {};
struct InvalidFrame { text::Detail detail; };
struct HelloRequired {};
struct DuplicateHello {};
struct UnsupportedProtocol { std::vector<std::uint32_t> supported; };
using Fault = std::variant<FrameTooLarge, UnterminatedFrame, InvalidJson, InvalidFrame, HelloRequired, DuplicateHello,
                           UnsupportedProtocol>;
Ordered to_json(const Fault& f);
// The fault's text form in the exit line: `FrameTooLarge { limit: 65536 }`.
std::string fault_text(const Fault& f);

// The four details of an invalid frame.
namespace invalid_frame {
inline constexpr std::string_view not_object = "a frame is one JSON object";
inline constexpr std::string_view unknown_kind = "unknown frame kind";
inline constexpr std::string_view bad_hello = "a hello names protocol and client only";
inline constexpr std::string_view bad_request = "a request has exactly frame, a valid id and operation";
}  // namespace invalid_frame

struct Hello {
    std::uint32_t protocol;
    text::Token client;
};
// A hello with exactly frame, protocol and client, or none.
std::optional<Hello> read_hello(const tessal_platform::json::Value& frame);

// Host frames, encoded with their members in the published order.
Ordered welcome_frame(const text::Digest& contract);
Ordered fault_frame(const Fault& f);
Ordered refused_frame(const text::RequestId& id, const Refusal& r);
// The result object is written into the frame as the domain made it.
Ordered result_frame(const text::RequestId& id, Ordered result);
// The same frame around a result already written as compact JSON.
std::string result_frame_text(const text::RequestId& id, std::string_view result);

// Schemas of the frame types, for the contract.
schema::Json limits_schema();
schema::Json versions_schema();
schema::Json refusal_schema(schema::Generator& gen);
schema::Json fault_schema(schema::Generator& gen);
schema::Json client_frame_schema(schema::Generator& gen);
schema::Json host_frame_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol
