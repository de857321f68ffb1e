/*
 * Implements the `app` domain's single operation, app.version. It parses the operation from a
 * request, answers it from the build stamp, and describes both the operation and its result as
 * JSON Schema. The result schema names Build and BuildStamp through the generator, so they sit in
 * the definitions and the result refers to them.
 */
#include "host/protocol/app.hpp"

#include "host/stamp.hpp"
#include "host/text.hpp"

namespace tessal_host::protocol::app {

using schema::Json;

std::optional<Operation> read(const tessal_platform::json::Value& v) {
    // Only an object whose sole member is op set to app.version is accepted; any extra member
    // yields nullopt.
    if (v.is_object() && v.size() == 1 && v.contains("op") && v["op"] == "app.version") return Version{};
    return std::nullopt;
}

std::expected<Ordered, Refusal> version() {
    Ordered stamp_json;
    // A stamped build reports kind main with its number and commit, and an unstamped one reports
    // only kind development.
    if (const auto& s = stamp::build_stamp()) {
        auto commit = text::Commit::make(s->commit);
        // A stamp whose commit fails Commit::make is refused as Unavailable instead of being
        // reported.
        if (!commit) return std::unexpected(Refusal{Unavailable{}});
        stamp_json["kind"] = "main";
        stamp_json["number"] = s->number;
        stamp_json["commit"] = commit->str();
    } else {
        stamp_json["kind"] = "development";
    }
    Ordered o;
    o["op"] = "app.version";
    o["name"] = std::string(stamp::program_name);
    o["version"] = std::string(stamp::package_version);
    o["protocol"] = protocol_version;
    // build comes from release_build, apart from the stamp, so the two are chosen independently.
    o["build"] = stamp::release_build() ? "release" : "development";
    o["stamp"] = std::move(stamp_json);
    return o;
}

Json operation_schema(schema::Generator&) {
    return schema::one_of(
        {schema::variant("op", "app.version", {}, "Report the host's name, version, protocol, build and stamp.")},
        "An operation of the `app` domain.");
}

namespace {
Json build_schema() {
    return schema::one_of(
        {
            schema::described(schema::tag("development"), "Debug assertions on: a development build."),
            schema::described(schema::tag("release"), "Optimised, without debug assertions."),
        },
        "How the host binary was compiled.");
}

// The main branch's number uses unsigned32(1), a lower bound of 1, while the protocol member uses
// the default lower bound of 0.
Json build_stamp_schema(schema::Generator& gen) {
    return schema::one_of(
        {
            schema::variant("kind", "development", {},
                            "Not stamped: a development build, whose build reads \"development\"."),
            schema::variant(
                "kind", "main",
                {{"number", schema::described(schema::unsigned32(1),
                                              "The build number: main's first-parent commit count at `commit`.")},
                 {"commit", schema::described(text::ref<text::Commit>(gen), "The commit built.")}},
                "A build of a commit on main's first-parent history."),
        },
        "The release producer's stamp on the host (ADR 0031 §5).");
}
}  // namespace

Json result_schema(schema::Generator& gen) {
    // Build and BuildStamp become named definitions, and the result members hold references to
    // them with their own descriptions beside them.
    Json build = gen.ref("Build", [](schema::Generator&) { return build_schema(); });
    Json stamp = gen.ref("BuildStamp", [](schema::Generator& g) { return build_stamp_schema(g); });
    return schema::one_of(
        {schema::variant(
            "op", "app.version",
            {{"name", schema::described(text::ref<text::Token>(gen), "The host program's name, `tessal-host`.")},
             {"version", schema::described(text::ref<text::Token>(gen), "The host's package version.")},
             {"protocol", schema::described(schema::unsigned32(), "The protocol version it speaks.")},
             {"build", schema::described(build, "Whether it was built for development or release.")},
             {"stamp", schema::described(stamp, "The build number and commit the release producer stamped it with "
                                                "(ADR 0031 §5).")}},
            "The running host.")},
        "The result of an `app` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::app
