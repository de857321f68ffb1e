/*
 * Runs the host process and its single session. run_process checks the arguments, runs serve
 * between protocol::project::start_up and shut_down, and maps how the session ended to an exit
 * status. serve reads frames and requires one hello before any request. It then decodes each
 * request's operation, dispatches it and writes one reply per request. A protocol fault is sent as
 * a fault frame and ends the session. refusal_for and encode_reply shape the replies, and
 * operation_names supplies the known op names, taken from the generated Operation schema.
 */
#include "host/serve.hpp"

#include "host/protocol/operation.hpp"
#include "host/protocol/project/lifecycle.hpp"
#include "host/stamp.hpp"

#include <algorithm>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tessal_host::serve {

namespace json = tessal_platform::json;
using namespace tessal_host::protocol;

const std::vector<std::string>& operation_names() {
    // Built once, on the first call, by generating the Operation schema and reading each top-level
    // oneOf branch's op constant. A branch without one contributes an empty string, so positions
    // match the union's branches. A root without a oneOf array gives an empty list.
    static const std::vector<std::string> names = [] {
        schema::Generator gen;
        json::Value root = gen.root("Operation", operation_schema(gen));
        std::vector<std::string> out;
        static const json::Value::json_pointer one_of("/oneOf"), op_const("/properties/op/const");
        if (!root.contains(one_of) || !root[one_of].is_array()) return out;
        for (const auto& item : root[one_of]) {
            bool named = item.is_object() && item.contains(op_const) && item[op_const].is_string();
            out.push_back(named ? item[op_const].get<std::string>() : std::string());
        }
        return out;
    }();
    return names;
}

Refusal refusal_for(const json::Value& operation, std::string_view error) {
    // An op that names a known operation but failed to decode gives InvalidOperation, carrying the
    // decoder's error cut down to a Detail. A missing, non-string or unknown op gives
    // UnknownOperation.
    if (operation.is_object() && operation.contains("op") && operation["op"].is_string()) {
        const auto& op = operation["op"].get_ref<const std::string&>();
        const auto& names = operation_names();
        if (std::find(names.begin(), names.end(), op) != names.end())
            return InvalidOperation{text::Detail::lossy(error)};
    }
    return UnknownOperation{};
}

std::string encode_reply(const text::RequestId& id, const Answer& answer, std::size_t limit) {
    const auto* result = std::get_if<OperationResult>(&answer);
    // A result that already holds encoded text is wrapped as it is. Otherwise the result body or
    // the refusal is built as an ordered frame and compacted, and a failed encoding is treated
    // like an oversized one.
    if (result && !result->encoded.empty()) {
        auto bytes = result_frame_text(id, result->encoded);
        // The size must be strictly below the limit: with limit 1048576, a 1048575-byte reply is
        // sent and a 1048576-byte reply is replaced.
        if (bytes.size() < limit) return bytes;
    } else {
        Ordered frame = result ? result_frame(id, result->body) : refused_frame(id, std::get<Refusal>(answer));
        auto bytes = json::compact(frame);
        if (bytes && bytes->size() < limit) return std::move(*bytes);
    }
    // The work of the operation, if any, stands; only the answer is replaced.
    return *json::compact(refused_frame(id, ResultTooLarge{static_cast<std::uint32_t>(limit)}));
}

namespace {

// Writes the fault frame and reports the session as ended by that fault. If the write fails, the
// stream failure is reported instead.
std::optional<SessionEnd> send_fault(int out, const Fault& f) {
    auto bytes = json::compact(fault_frame(f));
    auto written = frame::write_bytes(out, *bytes, limits.host_frame);
    if (!written) return StreamFailed{written.error().text};
    return EndedByFault{f};
}

Fault invalid(std::string_view detail) { return InvalidFrame{text::Detail::lossy(detail)}; }

std::optional<text::RequestId> request_id(const json::Value& frame) {
    // A request frame must have exactly three keys: frame, id and operation. The caller has
    // already checked frame.
    if (frame.size() != 3 || !frame.contains("id") || !frame.contains("operation")) return std::nullopt;
    const auto& id = frame["id"];
    if (!id.is_string()) return std::nullopt;
    return text::RequestId::make(id.get<std::string>());
}

}  // namespace

std::optional<SessionEnd> serve(frame::FrameReader& in, int out, const text::Digest& contract) {
    bool hello_received = false;
    // Each pass handles one frame. Every path either continues with the next frame or returns how
    // the session ended.
    for (;;) {
        auto next = in.next();
        if (!next) {
            const auto& err = next.error();
            // A reader error ends the session. An oversized or unterminated frame gets a fault
            // frame, while an I/O error is reported as a stream failure without writing anything.
            if (std::holds_alternative<frame::TooLarge>(err)) return send_fault(out, FrameTooLarge{limits.client_frame});
            if (std::holds_alternative<frame::Unterminated>(err)) return send_fault(out, UnterminatedFrame{});
            if (auto* io = std::get_if<frame::Io>(&err)) return StreamFailed{io->text};
            return StreamFailed{"unexpected frame error"};
        }
        // No frame at all means the input ended between frames, which is the clean end.
        if (!next->has_value()) return std::nullopt;

        auto parsed = json::parse(**next);
        if (!parsed) return send_fault(out, InvalidJson{});
        const json::Value& value = *parsed;
        if (!value.is_object()) return send_fault(out, invalid(invalid_frame::not_object));
        auto kind = value.find("frame");
        if (kind == value.end() || !kind->is_string()) return send_fault(out, invalid(invalid_frame::unknown_kind));

        if (*kind == "hello") {
            // hello_received is set only after the welcome is written, so any second hello is a
            // fault.
            if (hello_received) return send_fault(out, DuplicateHello{});
            auto hello = read_hello(value);
            if (!hello) return send_fault(out, invalid(invalid_frame::bad_hello));
            if (hello->protocol != protocol_version) return send_fault(out, UnsupportedProtocol{{protocol_version}});
            auto written = frame::write_bytes(out, *json::compact(welcome_frame(contract)), limits.host_frame);
            if (!written) return StreamFailed{written.error().text};
            hello_received = true;
            continue;
        }
        // The kind is checked before the hello requirement, so an unknown kind is an invalid frame
        // even before any hello.
        if (*kind != "request") return send_fault(out, invalid(invalid_frame::unknown_kind));

        if (!hello_received) return send_fault(out, HelloRequired{});
        auto id = request_id(value);
        if (!id) return send_fault(out, invalid(invalid_frame::bad_request));
        const json::Value& operation = value["operation"];
        auto decoded = decode_operation(operation);
        // A decoding failure is not a fault. It is refused in the reply and the session goes on.
        Answer answer = decoded ? dispatch(std::move(*decoded)) : Answer{refusal_for(operation, decoded.error())};
        // The same host frame limit bounds both the reply text and its write.
        auto written = frame::write_bytes(out, encode_reply(*id, answer, limits.host_frame), limits.host_frame);
        if (!written) return StreamFailed{written.error().text};
    }
}

}  // namespace tessal_host::serve

namespace tessal_host {

namespace {
void write_stderr_line(const std::string& line) {
    std::string s = line + "\n";
    std::size_t off = 0;
    // Loops until the whole line is written, retrying interrupted writes. Any other failure, or a
    // zero-byte write, drops the rest of the line silently.
    while (off < s.size()) {
        ssize_t n = ::write(2, s.data() + off, s.size() - off);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}
}  // namespace

int run_process(int argc, char** argv, std::string_view contract_digest) {
    // With --version as the only argument, the version line goes to standard output. The exit
    // status is 1 if that write is short or fails.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        auto line = stamp::version_line(stamp::program_name, stamp::package_version, stamp::build_stamp()) + "\n";
        bool ok = ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        return ok ? 0 : 1;
    }
    if (argc != 1) {
        write_stderr_line("usage: tessal-host [--version]");
        // Any other argument list prints the usage line and exits with 64, apart from the 1 and 2
        // used below for session failures.
        return 64;
    }
    // A client that went away must show as a failed write, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);

    // contract_digest must already be 64 lowercase hex digits, the rule Digest::make checks,
    // because the result is dereferenced without a check.
    text::Digest digest = *text::Digest::make(std::string(contract_digest));
    frame::FrameReader reader(0, protocol::limits.client_frame);

    // shut_down runs once serve has returned, however the session ended, and before the status is
    // chosen.
    protocol::project::start_up();
    auto end = serve::serve(reader, 1, digest);
    protocol::project::shut_down();

    // Exit statuses: 0 for a clean end of input, 1 for a stream failure and 2 for a session ended
    // by a fault. Each failure is also written to standard error.
    if (!end) return 0;
    if (auto* s = std::get_if<serve::StreamFailed>(&*end)) {
        write_stderr_line("tessal-host: stream failed: " + s->text);
        return 1;
    }
    write_stderr_line("tessal-host: session ended by a fault: " +
                      protocol::fault_text(std::get<serve::EndedByFault>(*end).fault));
    return 2;
}

}  // namespace tessal_host
