/*
 * Turns the session's frame values into JSON and builds the JSON Schema of each frame type for the
 * contract. Refusals and faults are variants; std::visit maps each alternative to an object whose
 * first member is "code", plus a detail, limit or version list where the alternative carries one,
 * and a Fault also gets a text form for the exit line. read_hello is the one reader here: it
 * accepts an object only when it has exactly its three members. Each host frame builder writes
 * "frame" first and the rest in a fixed order that the schemas below repeat member for member. The
 * schema functions take shared definitions from the generator by name through gen.ref and
 * reference them from the frame unions.
 */
#include "host/protocol/frames.hpp"

#include "host/protocol/operation.hpp"
#include "host/stamp.hpp"

#include <fmt/format.h>

namespace tessal_host::protocol {

namespace json = tessal_platform::json;
using schema::Json;
using schema::Member;

// Members come out in the order they are assigned, so with the defaults this gives
// {"client_frame":65536,"host_frame":1048576}.
Ordered Limits::to_json() const {
    Ordered o;
    o["client_frame"] = client_frame;
    o["host_frame"] = host_frame;
    return o;
}

namespace {
// Inherits the call operators of every lambda passed, so std::visit calls the lambda whose
// parameter type matches the alternative the variant holds.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide: lets overloaded{...} take its bases from the lambdas without template
// arguments.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// Every refusal and fault object starts here, so "code" is always the first member and any extra
// data follows it.
Ordered coded(std::string_view code) {
    Ordered o;
    o["code"] = std::string(code);
    return o;
}
}  // namespace

// Each Refusal alternative maps to its snake-case code; only InvalidOperation and ResultTooLarge
// add a second member. ResultTooLarge with limit 1048576 becomes
// {"code":"result_too_large","limit":1048576}.
Ordered to_json(const Refusal& r) {
    return std::visit(overloaded{
                          [](const UnknownOperation&) { return coded("unknown_operation"); },
                          [](const InvalidOperation& x) {
                              auto o = coded("invalid_operation");
                              // The wire takes the detail's str() form, while fault_text uses
                              // debug() for the exit line.
                              o["detail"] = x.detail.str();
                              return o;
                          },
                          [](const ResultTooLarge& x) {
                              auto o = coded("result_too_large");
                              o["limit"] = x.limit;
                              return o;
                          },
                          [](const Unavailable&) { return coded("unavailable"); },
                          [](const StaleRevision&) { return coded("stale_revision"); },
                      },
                      r);
}

// Same scheme for the seven fault kinds. UnsupportedProtocol writes its list under "supported", so
// a host speaking version 1 sends {"code":"unsupported_protocol","supported":[1]}.
Ordered to_json(const Fault& f) {
    return std::visit(overloaded{
                          [](const FrameTooLarge& x) {
                              auto o = coded("frame_too_large");
                              o["limit"] = x.limit;
                              return o;
                          },
                          [](const UnterminatedFrame&) { return coded("unterminated_frame"); },
                          [](const InvalidJson&) { return coded("invalid_json"); },
                          [](const InvalidFrame& x) {
                              auto o = coded("invalid_frame");
                              o["detail"] = x.detail.str();
                              return o;
                          },
                          [](const HelloRequired&) { return coded("hello_required"); },
                          [](const DuplicateHello&) { return coded("duplicate_hello"); },
                          [](const UnsupportedProtocol& x) {
                              auto o = coded("unsupported_protocol");
                              o["supported"] = x.supported;
                              return o;
                          },
                      },
                      f);
}

// Doubled braces are literal braces in fmt, so FrameTooLarge with limit 65536 prints
// `FrameTooLarge { limit: 65536 }`, and UnsupportedProtocol with versions 1 and 2 prints
// `UnsupportedProtocol { supported: Versions([1, 2]) }` through fmt::join's ", " separator.
std::string fault_text(const Fault& f) {
    return std::visit(overloaded{
                          [](const FrameTooLarge& x) { return fmt::format("FrameTooLarge {{ limit: {} }}", x.limit); },
                          [](const UnterminatedFrame&) { return std::string("UnterminatedFrame"); },
                          [](const InvalidJson&) { return std::string("InvalidJson"); },
                          [](const InvalidFrame& x) {
                              return fmt::format("InvalidFrame {{ detail: {} }}", x.detail.debug());
                          },
                          [](const HelloRequired&) { return std::string("HelloRequired"); },
                          [](const DuplicateHello&) { return std::string("DuplicateHello"); },
                          [](const UnsupportedProtocol& x) {
                              return fmt::format("UnsupportedProtocol {{ supported: Versions([{}]) }}",
                                                 fmt::join(x.supported, ", "));
                          },
                      },
                      f);
}

// Shape is checked before content: exactly three members, so a hello with an extra member such as
// an id is rejected outright. Then "frame" must equal "hello", protocol must read as an unsigned
// 32-bit value and client as a Token; any failure gives nullopt without saying which check failed.
std::optional<Hello> read_hello(const json::Value& frame) {
    if (!frame.is_object() || frame.size() != 3 || !frame.contains("frame") || !frame.contains("protocol") ||
        !frame.contains("client"))
        return std::nullopt;
    if (frame["frame"] != "hello") return std::nullopt;
    auto protocol = json::read_unsigned(frame["protocol"], 32);
    auto client = text::Token::read(frame["client"]);
    if (!protocol || !client) return std::nullopt;
    return Hello{static_cast<std::uint32_t>(*protocol), std::move(*client)};
}

// The digest is the only input; protocol, program name, package version and limits are build
// constants, so two welcomes from one build differ only in the digest passed.
Ordered welcome_frame(const text::Digest& contract) {
    Ordered o;
    o["frame"] = "welcome";
    o["protocol"] = protocol_version;
    o["host"] = std::string(stamp::program_name);
    o["version"] = std::string(stamp::package_version);
    o["contract"] = contract.str();
    o["limits"] = limits.to_json();
    return o;
}

// No id: a fault ends the whole session instead of answering one request.
Ordered fault_frame(const Fault& f) {
    Ordered o;
    o["frame"] = "fault";
    o["fault"] = to_json(f);
    return o;
}

// The id is the request's own, so main can match the refusal to the request it sent.
Ordered refused_frame(const text::RequestId& id, const Refusal& r) {
    Ordered o;
    o["frame"] = "refused";
    o["id"] = id.str();
    o["refusal"] = to_json(r);
    return o;
}

// The domain's object is moved in whole, so its own member order survives inside "result".
Ordered result_frame(const text::RequestId& id, Ordered result) {
    Ordered o;
    o["frame"] = "result";
    o["id"] = id.str();
    o["result"] = std::move(result);
    return o;
}

// Builds the frame by string concatenation instead of parsing the result again: id r-7 and result
// {"n":1} give {"frame":"result","id":"r-7","result":{"n":1}}. The result is pasted in unchecked,
// so it must already be one complete JSON value.
std::string result_frame_text(const text::RequestId& id, std::string_view result) {
    // A request id holds only letters, digits, `_` and `-`: nothing to escape.
    std::string out = R"({"frame":"result","id":")";
    out += id.str();
    out += R"(","result":)";
    out += result;
    // Closes the outer object opened by the first literal.
    out += '}';
    return out;
}

// ---- schemas ----

Json limits_schema() {
    // The description's rule that both bounds count the newline means a 65536-byte client frame
    // holds at most 65535 bytes of JSON.
    return schema::described(
        schema::object({
            {"client_frame", schema::described(schema::unsigned32(), "The largest frame main may send.")},
            {"host_frame", schema::described(schema::unsigned32(), "The largest frame the host may send.")},
        }),
        "Frame bounds in bytes, each counting the frame's newline.");
}

// One to eight versions; fault_schema takes this definition under the name Versions.
Json versions_schema() {
    return Json{{"type", "array"}, {"items", schema::unsigned32()}, {"minItems", 1}, {"maxItems", 8}};
}

namespace {
// Each call yields a fresh member that points at the generator's Detail definition with the same
// description.
Json detail_member(schema::Generator& gen) {
    return schema::described(text::ref<text::Detail>(gen), "What did not match.");
}
}  // namespace

// One variant per Refusal alternative, tagged by "code" with the same strings to_json(Refusal)
// writes; a new alternative needs both a case there and a variant here, or the contract and the
// wire disagree.
Json refusal_schema(schema::Generator& gen) {
    return schema::one_of(
        {
            schema::variant("code", "unknown_operation", {},
                            "No operation of that name exists in this protocol version."),
            schema::variant("code", "invalid_operation", {{"detail", detail_member(gen)}},
                            "The operation exists, but its fields do not match its contract."),
            schema::variant("code", "result_too_large",
                            {{"limit", schema::described(schema::unsigned32(), "The host frame limit in bytes.")}},
                            "The result would exceed the host's frame; ask for less, such as one page."),
            schema::variant("code", "unavailable", {}, "The host cannot answer this operation in this build."),
            schema::variant(
                "code", "stale_revision", {},
                "A paged read or a gesture named a revision that is no longer the current one, so its\n"
                "answer would mix two revisions (ADR 0004's paged reads, ADR 0016 §1). Read the state again."),
        },
        "Why one request was refused. The session continues.");
}

// gen.ref takes a name and a builder for its definition and gives the reference used by the
// supported member below.
Json fault_schema(schema::Generator& gen) {
    Json versions = gen.ref("Versions", [](schema::Generator&) { return versions_schema(); });
    return schema::one_of(
        {
            schema::variant("code", "frame_too_large",
                            {{"limit", schema::described(schema::unsigned32(), "The client frame limit in bytes.")}},
                            "A frame passed the client frame limit before its newline."),
            schema::variant("code", "unterminated_frame", {}, "The input ended inside a frame."),
            schema::variant("code", "invalid_json", {}, "A frame was not one JSON object in UTF-8."),
            schema::variant("code", "invalid_frame", {{"detail", detail_member(gen)}},
                            "A frame was JSON but not a client frame, or its correlation was invalid."),
            schema::variant("code", "hello_required", {}, "A request arrived before the hello."),
            schema::variant("code", "duplicate_hello", {}, "A second hello arrived."),
            schema::variant("code", "unsupported_protocol",
                            {{"supported", schema::described(versions, "The versions this host speaks.")}},
                            "The hello named a protocol version this host does not speak."),
        },
        "Why the host ended a session. Sent once, then the host exits with status 2.");
}

// Operation is referenced by name through gen.ref instead of being written inline in the request
// variant.
Json client_frame_schema(schema::Generator& gen) {
    Json operation = gen.ref("Operation", [](schema::Generator& g) { return operation_schema(g); });
    return schema::one_of(
        {
            schema::variant(
                "frame", "hello",
                {{"protocol", schema::described(schema::unsigned32(), "The protocol version main speaks.")},
                 {"client", schema::described(text::ref<text::Token>(gen),
                                              "Main's program name and version, for the host's diagnostics only.")}},
                "The first frame of a session."),
            schema::variant("frame", "request",
                            {{"id", schema::described(text::ref<text::RequestId>(gen), "Main's correlation.")},
                             {"operation", schema::described(operation, "What to do.")}},
                            "One operation, answered by exactly one result or refusal with the same `id`."),
        },
        "A frame from main to the host.");
}

// Gathers references to the result, limits, refusal and fault definitions, then lists the four
// host frames with their members in the order the builders above write them.
Json host_frame_schema(schema::Generator& gen) {
    Json result = gen.ref("OperationResult", [](schema::Generator& g) { return result_schema(g); });
    Json limits_ref = gen.ref("Limits", [](schema::Generator&) { return limits_schema(); });
    Json refusal = gen.ref("Refusal", [](schema::Generator& g) { return refusal_schema(g); });
    Json fault = gen.ref("Fault", [](schema::Generator& g) { return fault_schema(g); });
    // A lambda instead of one value, so the result and refused variants each get their own freshly
    // built id member.
    auto id = [&] { return schema::described(text::ref<text::RequestId>(gen), "The request's correlation."); };
    return schema::one_of(
        {
            schema::variant(
                "frame", "welcome",
                {{"protocol", schema::described(schema::unsigned32(), "The protocol version the host speaks.")},
                 {"host", schema::described(text::ref<text::Token>(gen), "The host program's name.")},
                 {"version", schema::described(text::ref<text::Token>(gen), "The host's package version.")},
                 {"contract", schema::described(text::ref<text::Digest>(gen),
                                                "SHA-256 of the contract the host was built with; main refuses a "
                                                "host whose digest\ndiffers from the contract it was generated from.")},
                 {"limits", schema::described(limits_ref, "The frame bounds the host enforces.")}},
                "The answer to a supported hello."),
            schema::variant("frame", "result",
                            {{"id", id()}, {"result", schema::described(result, "What the operation produced.")}},
                            "A request's result."),
            schema::variant("frame", "refused", {{"id", id()}, {"refusal", schema::described(refusal, "Why.")}},
                            "A request the host refused; nothing changed."),
            schema::variant("frame", "fault", {{"fault", schema::described(fault, "What broke.")}},
                            "The session's frames cannot be trusted any more; the host exits after sending this."),
        },
        "A frame from the host to main.");
}

}  // namespace tessal_host::protocol
