/*
 * Builds the published contract, which holds the protocol number, the frame limits and six root
 * JSON Schema documents, and hashes its canonical text into a Digest.
 */
#include "host/contract.hpp"

#include "host/protocol/frames.hpp"
#include "host/protocol/operation.hpp"
#include "platform/sha256.hpp"

#include <functional>

namespace tessal_host::contract {

using schema::Json;

Json bundle() {
    Json out = Json::object();
    out["protocol"] = protocol::protocol_version;
    out["limits"] = Json{{"client_frame", protocol::limits.client_frame}, {"host_frame", protocol::limits.host_frame}};
    using Make = std::function<Json(schema::Generator&)>;
    // Each maker fills the Generator it is given with the definitions it refers to.
    const std::pair<const char*, Make> types[] = {
        {"ClientFrame", protocol::client_frame_schema}, {"Fault", protocol::fault_schema},
        {"HostFrame", protocol::host_frame_schema},     {"Operation", protocol::operation_schema},
        {"OperationResult", protocol::result_schema},   {"Refusal", protocol::refusal_schema},
    };
    Json schemas = Json::object();
    for (const auto& [name, make] : types) {
        schema::Generator gen;  // fresh per document: each holds only the definitions it needs
        Json s = make(gen);
        // root() wraps the schema with its title, the draft identifier and the definitions
        // collected in gen.
        schemas[name] = gen.root(name, std::move(s));
    }
    out["schemas"] = std::move(schemas);
    return out;
}

text::Digest digest_of(const Json& b) {
    auto hex = tessal_platform::sha256_hex(tessal_platform::json::canonical(b));
    // A SHA-256 in hex is 64 hex digits, the form a Digest holds, so the made value is
    // dereferenced without a check.
    return *text::Digest::make(std::move(hex));
}

}  // namespace tessal_host::contract
