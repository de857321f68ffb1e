#include "host/protocol/project/wire/sources.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::project::wire::sources {

namespace kit = common::schema_kit;

void write(Writer& w, const SourceCounts& c) {
    w.begin_object();
    w.member("sources", c.sources);
    w.member("unchanged", c.unchanged);
    w.member("newer", c.newer);
    w.member("changed", c.changed);
    w.member("unavailable", c.unavailable);
    w.end_object();
}

void write(Writer& w, const SourceCheckRow& row) {
    w.begin_object();
    w.member("source", row.source);
    w.member_string("name", row.name.str());
    if (row.managed_audio) w.member_bool("managed_audio", true);
    w.member_string("storage", storage_names[static_cast<std::size_t>(row.storage)]);
    w.member_string("check", check_names[static_cast<std::size_t>(row.check)]);
    w.member("found", row.found);
    w.member_string("found_name", row.found_name.str());
    w.end_object();
}

void write(Writer& w, const std::vector<SourceCheckRow>& rows) {
    w.begin_array();
    for (const auto& row : rows) write(w, row);
    w.end_array();
}

std::string encode(const SourceCheckRow& row) {
    std::string out;
    Writer w(out);
    write(w, row);
    return out;
}

Json source_storage_schema(Generator& gen) {
    return gen.ref("ProjectSourceStorage", [](Generator&) {
        return schema::one_of(
            {
                kit::word("included", "A relative locator whose resolved target is inside the project."),
                kit::word("referenced", "An external locator or target."),
                kit::word("unverified", "A relative locator whose target could not be resolved."),
            },
            "Whether a source is stored inside its project.");
    });
}

Json source_check_schema(Generator& gen) {
    return gen.ref("ProjectSourceCheck", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unchanged", "Its file is exactly its current version."),
                kit::word("changed", "Its file holds other bytes: the reels still name the version that was imported."),
                kit::word("newer_version",
                          "Its file is exactly its current version, a change accepted after a reel was made with an\n"
                          "earlier one: that reel still names the earlier version, and nothing was substituted."),
                kit::word("unavailable", "Its file is missing or cannot be read."),
                kit::word("unchecked", "Not checked yet."),
            },
            "How a source checked by content. Timestamps never decide it.");
    });
}

Json source_counts_schema(Generator& gen) {
    return gen.ref("ProjectSourceCounts", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("sources", "Sources in the project."),
                kit::u32("unchanged", "Whose file is exactly their current version."),
                kit::u32("newer",
                         "Of those, whose reels name an earlier version than the file holds: a change accepted since\n"
                         "those reels were made (ADR 0029 \u00a77)."),
                kit::u32("changed", "Whose file holds other bytes now."),
                kit::u32("unavailable", "Whose file is missing or cannot be read."),
            }),
            "How the sources of the open project checked, by content (ADR 0011 \u00a78).");
    });
}

Json source_check_row_schema(Generator& gen) {
    return gen.ref("ProjectSourceCheckRow", [](Generator& g) {
        auto label = [&](std::string name, std::string_view description) {
            return kit::named(std::move(name), text::ref<text::Label>(g), description);
        };
        return schema::described(
            kit::optional(
                schema::object({
                    kit::u32("source", "The source."),
                    label("name", "Its file's name; never its path."),
                    kit::flag("managed_audio",
                              "Its current version is kept in Tessal's managed audio store on this Mac."),
                    kit::named("storage", source_storage_schema(g),
                               "Where the locator resolved when the source was registered or restored."),
                    kit::named("check", source_check_schema(g), "How it checked."),
                    kit::u32("found", "Files the last search found with exactly its bytes."),
                    label("found_name", "The name of the first of them, or empty."),
                }),
                {"managed_audio"}),
            "One source of the open project, as last checked.");
    });
}

Json source_check_rows_schema(Generator& gen) {
    return gen.ref("SourceCheckRows",
                   [](Generator& g) { return kit::array(source_check_row_schema(g), max_page); });
}

}  // namespace tessal_host::protocol::project::wire::sources
