/*
 * Serializes a preview's answer to JSON and builds the JSON schema that describes it. The public
 * write for Previewed emits the outcome tag, then hands rows and issues to the file-local writers,
 * and those hand entry problems on to the problem writer. Each schema function registers a named
 * reference through the generator, so shared pieces such as the setting key and the text types are
 * described once and then referred to. The name tables must follow the order of the EntryProblem
 * alternatives and the FileProblem enumerators, because the writers index them by variant index
 * and by enum value.
 */
#include "host/protocol/settings/wire_preview.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

// Indexed by the EntryProblem variant index, so the order must match the alternatives' declaration
// order: index 5 is DuplicateKeyInFile and gives duplicate_key_in_file.
constexpr std::string_view entry_problem_names[] = {
    "unknown_key", "duplicate_entry", "malformed", "out_of_range", "key_absent", "duplicate_key_in_file",
    "ambiguous_line",
};
// Fails the build if an alternative is added or removed without a name; two names swapped with the
// same count would still pass, so the order has to be checked by hand.
static_assert(std::size(entry_problem_names) == std::variant_size_v<EntryProblem>);
// Indexed by the FileProblem enumerator value, stale = 0 through no_file = 3, so the names must
// follow that enum's order and count.
constexpr std::string_view file_problem_names[] = {"stale", "too_large", "missing_header", "no_file"};

// Writes one diff row as a flat object; before and after go out as their text strings, and changed
// is copied as stored, not worked out again from those texts.
void write(Writer& w, const DiffRow& r) {
    w.begin_object();
    member_key(w, r.key);
    w.member("line", r.line);
    w.member_string("before", r.before.str());
    w.member_string("after", r.after.str());
    w.member_bool("changed", r.changed);
    w.end_object();
}

// Writes the problem tag from the name table, then the extra members that only two alternatives
// carry: a number array of lines for a key repeated in the file, or one line for an ambiguous
// line. The other five alternatives write the tag alone.
void write(Writer& w, const EntryProblem& p) {
    w.begin_object();
    w.member_string("problem", entry_problem_names[p.index()]);
    if (const auto* d = std::get_if<entry_problem::DuplicateKeyInFile>(&p)) {
        w.key("lines");
        w.numbers(std::span<const std::uint32_t>(d->lines));
    } else if (const auto* a = std::get_if<entry_problem::AmbiguousLine>(&p)) {
        w.member("line", a->line);
    }
    w.end_object();
}

void write(Writer& w, const PreviewIssue& issue) {
    w.begin_object();
    // The scope tag decides what follows: an entry issue writes its key and a nested problem
    // object, while a file issue writes only the problem word, because file problems carry no
    // data.
    std::visit(Overload{
                   [&](const preview_issue::Entry& e) {
                       w.member_string("scope", "entry");
                       member_key(w, e.key);
                       w.key("problem");
                       write(w, e.problem);
                   },
                   [&](const preview_issue::File& f) {
                       w.member_string("scope", "file");
                       w.member_string("problem", file_problem_names[static_cast<std::size_t>(f.problem)]);
                   },
               },
               issue);
    w.end_object();
}

}  // namespace

// Writes the outcome tag first, then either the diff's digest, sizes, rows and counts, or the
// refused issues in their stored order; the members come out in the order the schema below lists
// them.
void write(Writer& w, const Previewed& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const previewed::Diff& d) {
                       w.member_string("outcome", "diff");
                       w.member_string("sha256_after", d.sha256_after.str());
                       w.member("size_before", d.size_before);
                       w.member("size_after", d.size_after);
                       w.key("rows");
                       w.begin_array();
                       for (const auto& r : d.rows) write(w, r);
                       w.end_array();
                       w.member("untouched_settings", d.untouched_settings);
                       w.member("unknown_lines", d.unknown_lines);
                       w.member("bytes_replaced", d.bytes_replaced);
                       w.member("bytes_written", d.bytes_written);
                   },
                   [&](const previewed::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("issues");
                       w.begin_array();
                       for (const auto& issue : r.issues) write(w, issue);
                       w.end_array();
                   },
               },
               p);
    w.end_object();
}

// The words listed here must be spelled as in file_problem_names, since the writer emits those
// strings and clients check them against this schema.
Json file_problem_schema(Generator& gen) {
    return gen.ref("FileProblem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("stale", "The file is not the one whose SHA-256 was named."),
                kit::word("too_large", "The file is over the size limit."),
                kit::word("missing_header", "Line 1 is not a header."),
                kit::word("no_file", "The host has no settings file to preview against."),
            },
            "What a file-wide problem is.");
    });
}

Json entry_problem_schema(Generator& gen) {
    return gen.ref("EntryProblem", [](Generator&) {
        // bare makes a variant that has only the problem tag and no other members, which matches
        // what the writer emits for the five problems without data.
        const auto bare = [](std::string_view name, std::string_view description) {
            return schema::variant("problem", name, {}, description);
        };
        return schema::one_of(
            {
                bare("unknown_key", "The firmware profile has no such key."),
                bare("duplicate_entry", "The profile names the key more than once."),
                bare("malformed", "The value text is not canonical for the key."),
                bare("out_of_range", "The value is well formed but outside the key's range."),
                bare("key_absent", "The file has no line for the key."),
                schema::variant("problem", "duplicate_key_in_file",
                                {kit::named("lines", kit::array(schema::unsigned32(), 8), "The one-based lines.")},
                                "The file names the key on more than one line (the first eight are named)."),
                schema::variant("problem", "ambiguous_line", {kit::u32("line", "The one-based line.")},
                                "The file's line for the key is not `key value [//comment]`."),
            },
            "What is wrong with one entry.");
    });
}

// setting_key_schema and entry_problem_schema are called with the inner generator g, so their
// definitions are registered once and referred to from here.
Json preview_issue_schema(Generator& gen) {
    return gen.ref("PreviewIssue", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("scope", "entry",
                                {kit::named("key", setting_key_schema(g), "The key."),
                                 kit::named("problem", entry_problem_schema(g), "The problem.")},
                                "A problem with one entry."),
                schema::variant("scope", "file", {kit::named("problem", file_problem_schema(g), "The problem.")},
                                "A problem with the file as a whole; it is reported alone."),
            },
            "One reason a profile cannot be previewed.");
    });
}

// Describes the object that write(Writer&, const DiffRow&) emits, with the same five members.
Json diff_row_schema(Generator& gen) {
    return gen.ref("DiffRow", [](Generator& g) {
        return schema::described(schema::object({
                                     kit::named("key", setting_key_schema(g), "The key."),
                                     kit::u32("line", "The one-based line."),
                                     kit::named("before", text::ref<text::Detail>(g), "The value in the file."),
                                     kit::named("after", text::ref<text::Detail>(g), "The value the profile gives."),
                                     kit::flag("changed", "Whether the value changes."),
                                 }),
                                 "One named key's before and after.");
    });
}

// The array limits of 16 rows and 32 issues here match the limits noted on Diff::rows and
// Refused::issues; the writer itself writes whatever the vectors hold.
Json previewed_schema(Generator& gen) {
    return gen.ref("Previewed", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "outcome", "diff",
                    {kit::named("sha256_after", text::ref<text::Digest>(g),
                                "The SHA-256 of the file with the profile applied."),
                     kit::u32("size_before", "The file's length."),
                     kit::u32("size_after", "The patched file's length."),
                     kit::named("rows", kit::array(diff_row_schema(g), 16), "One row per named key, in file order."),
                     kit::u32("untouched_settings", "Catalog keys the profile does not name."),
                     kit::u32("unknown_lines", "Lines Tessal does not interpret; all stay exact."),
                     kit::u32("bytes_replaced", "Bytes of the file that are replaced."),
                     kit::u32("bytes_written", "Bytes written in their place.")},
                    "The profile applied through O1's patcher; nothing was written."),
                schema::variant("outcome", "refused",
                                {kit::named("issues", kit::array(preview_issue_schema(g), 32),
                                            "The problems, per entry in entry order, or one for the file.")},
                                "Every problem found; nothing was applied."),
            },
            "The diff of a profile on the file, or why there is none.");
    });
}

}  // namespace tessal_host::protocol::settings::wire
