/*
 * Turns a settings operation result into JSON and describes that JSON's schema. `write` passes the
 * variant and `operation_names` to `common::answer::write` along with an `Overload`, which has one
 * lambda per alternative. Each lambda writes that result's own members into the shared writer.
 * `encode` collects the writer's output as text. `result_schema` builds one branch per operation,
 * and those branches must match what the lambdas emit, member for member; the tests check both
 * sides against the same expected strings.
 */
#include "host/protocol/settings/result.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/settings/operation.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

void write(wire::Writer& w, const OperationResult& r) {
    // The header comment says `op` is written first, so each lambda emits only the members that
    // follow it, in the order the expected JSON in the tests shows.
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::Catalog& c) {
            w.member_string("firmware", c.firmware.str());
            w.key("groups");
            w.begin_array();
            // Groups are taken by value, while keys and profiles below are taken by const
            // reference.
            for (auto g : c.groups) wire::write(w, g);
            w.end_array();
            w.key("keys");
            w.begin_array();
            for (const auto& k : c.keys) wire::write(w, k);
            w.end_array();
            w.key("profiles");
            w.begin_array();
            for (const auto& p : c.profiles) wire::write(w, p);
            w.end_array();
        },
        [&](const result::Chord& c) {
            w.key("outcome");
            // Unlike its siblings, the chord outcome goes through an unqualified `write`, which is
            // looked up from this namespace or its argument, not `wire::write`.
            write(w, c.outcome);
        },
        [&](const result::Open& o) {
            w.key("file");
            wire::write(w, o.file);
        },
        [&](const result::Preview& p) {
            w.key("preview");
            wire::write(w, p.preview);
        },
        [&](const result::ReadCard& c) {
            w.key("outcome");
            wire::write(w, c.outcome);
        },
    });
}

std::string encode(const OperationResult& r) {
    // `answer::text` supplies the writer and returns everything written to it as one string.
    return common::answer::text([&](wire::Writer& w) { write(w, r); });
}

wire::Json result_schema(wire::Generator& gen) {
    // The branch order and `op` constants follow the variant's order. The `maxItems` of 8, 16 and
    // 4 repeat the limits noted on `result::Catalog`'s fields.
    return schema::one_of({
        schema::variant("op", "settings.catalog",
                        {kit::named("firmware", text::ref<text::Token>(gen), "The firmware profile, such as `MG204`."),
                         kit::named("groups", kit::array(wire::group_id_schema(gen), 8), "The groups, in display order."),
                         kit::named("keys", kit::array(wire::key_info_schema(gen), 16), "The keys, in display order."),
                         kit::named("profiles", kit::array(wire::builtin_info_schema(gen), 4), "The built-in profiles.")},
                        "The catalog of one firmware profile."),
        schema::variant("op", "settings.chord", {kit::named("outcome", chord_outcome_schema(gen), "The outcome.")},
                        "A chord conversion."),
        schema::variant("op", "settings.open",
                        {kit::named("file", wire::open_file_schema(gen), "The file, or why there is none.")},
                        "The file the host gives."),
        schema::variant("op", "settings.preview",
                        {kit::named("preview", wire::previewed_schema(gen), "The diff, or every problem found.")},
                        "A profile's diff on the file."),
        schema::variant("op", "settings.read_card",
                        {kit::named("outcome", wire::card_read_schema(gen), "The outcome.")},
                        "What reading the card found."),
    });
}

}  // namespace tessal_host::protocol::settings
