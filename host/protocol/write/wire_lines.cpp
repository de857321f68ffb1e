// The review lines of a plan and the pages `write.lines` answers with.
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/write/wire_review.hpp"
#include "reel/overload.hpp"

#include <algorithm>
#include <array>

namespace tessal_host::protocol::write::wire {

namespace kit = common::schema_kit;
namespace types = tessal_card::plan::types;
using tessal_reel::Overload;

namespace {

// A path as the review shows it. Most card paths are short printable ASCII,
// which shows as it is; anything else goes through the display-name rule.
text::Label display_path(const std::string& path) {
    // Only a path of at most 255 bytes, each byte from space (0x20) to tilde (0x7E), goes straight
    // to `Label::make`, whose result is dereferenced unchecked, so this branch relies on `make`
    // accepting every such path; for example, "mg1.wav" passes.
    if (path.size() <= 255 &&
        std::all_of(path.begin(), path.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; }))
        return *text::Label::make(path);
    // Any other path goes through the session's display-name rule instead. That covers a path with
    // a control byte, a byte at 0x7F or above, or more than 255 bytes.
    return reel::session::display_name(path);
}

// How many bytes the JSON writer adds to each byte of a text: one for the
// quotation mark, the backslash and the five controls with short escapes,
// five for the other controls (\u00XX).
constexpr std::array<std::uint8_t, 256> escape_extra = [] {
    // Value-initialised to zero, so printable bytes and every byte from 0x7F up add nothing; the
    // whole table is built at compile time.
    std::array<std::uint8_t, 256> extra{};
    for (int c = 0; c < 0x20; ++c) extra[c] = 5;
    // Runs after the loop so that the five controls with two-byte escapes (\b \f \n \r \t) drop
    // from 5 to 1; the quotation mark and backslash also get 1.
    for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
    return extra;
}();

// The length of a text as the JSON writer writes it, quotes included.
std::size_t string_size(std::string_view text) {
    // Starts from the raw length plus 2 for the quotes. For example, the text a"b gives 3 + 2,
    // then 1 more for the escaped quote, so 6 bytes, matching "a\"b".
    std::size_t n = text.size() + 2;
    // Indexing by unsigned char keeps bytes at 0x80 and above inside the 256-entry table.
    for (unsigned char c : text) n += escape_extra[c];
    return n;
}

// Counts the decimal digits of n: 0 and 9 give 1, 10 gives 2, and 4,294,967,295 gives 10.
std::size_t number_size(std::uint32_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// The size of a member template with its values left out.
constexpr std::size_t frame(std::string_view t) { return t.size(); }
}  // namespace

// Maps one plan line to its review form, one alternative per plan kind. Untouched splits in two on
// whether the snapshot gave it a digest.
ReviewLine review_line_of(const types::Line& line) {
    return std::visit(
        Overload{
            [](const types::line::Add& a) -> ReviewLine {
                // The file name comes from `file_of` and the digest from `digest_of`; the size
                // passes through `cap32` before filling the u32 `bytes` member.
                return review_line::Add{file_of(a.target), cap32(a.size), digest_of(a.sha256)};
            },
            [](const types::line::Replace& r) -> ReviewLine {
                // Carries both digests, who wrote the old bytes (unsaid when the plan records no
                // writer) and whether replacing them was agreed to.
                return review_line::Replace{file_of(r.target), digest_of(r.old_sha256), digest_of(r.new_sha256),
                                            writer_of(r.writer), r.consented};
            },
            [](const types::line::Untouched& u) -> ReviewLine {
                // A digest makes the entry an `untouched_file` with its writer. Without one it
                // becomes `untouched_other`, which carries only the display path.
                if (u.sha256)
                    return review_line::UntouchedFile{display_path(u.path), digest_of(*u.sha256),
                                                      writer_of(u.writer)};
                return review_line::UntouchedOther{display_path(u.path)};
            },
            [](const types::line::MacosRemoves& m) -> ReviewLine {
                // Keeps the sidecar's path under the display rule and the name of the target whose
                // publication removes it.
                return review_line::MacosRemoves{display_path(m.path), file_of(m.target)};
            },
        },
        line);
}

// Writes one line as a flat object whose "line" member comes first. The members, their names and
// their order must match the templates in `encoded_size`, or `page_of` would size pages by bytes
// other than those sent.
void write(JsonWriter& w, const ReviewLine& line) {
    w.begin_object();
    std::visit(Overload{
                   [&](const review_line::Add& a) {
                       w.member_string("line", "add");
                       w.member_string("file", a.file.str());
                       w.member("bytes", a.bytes);
                       w.member_string("sha256", a.sha256.str());
                   },
                   [&](const review_line::Replace& r) {
                       w.member_string("line", "replace");
                       w.member_string("file", r.file.str());
                       w.member_string("old", r.old_sha256.str());
                       w.member_string("new", r.new_sha256.str());
                       w.member_string("writer", name(r.writer));
                       w.member_bool("consented", r.consented);
                   },
                   [&](const review_line::UntouchedFile& u) {
                       w.member_string("line", "untouched_file");
                       w.member_string("path", u.path.str());
                       w.member_string("sha256", u.sha256.str());
                       w.member_string("writer", name(u.writer));
                   },
                   [&](const review_line::UntouchedOther& u) {
                       w.member_string("line", "untouched_other");
                       w.member_string("path", u.path.str());
                   },
                   [&](const review_line::MacosRemoves& m) {
                       w.member_string("line", "macos_removes");
                       w.member_string("path", m.path.str());
                       w.member_string("file", m.file.str());
                   },
               },
               line);
    w.end_object();
}

// Builds the ReviewLine schema inside `gen.ref` under that name. The three helper lambdas give
// every `file`, digest and `path` member the same type across variants.
Json review_line_schema(Generator& gen) {
    return gen.ref("ReviewLine", [](Generator& g) {
        const auto file = [&](std::string_view description) {
            return kit::named("file", text::ref<text::Token>(g), description);
        };
        const auto digest = [&](std::string name, std::string_view description) {
            return kit::named(std::move(name), text::ref<text::Digest>(g), description);
        };
        const auto path = [&](std::string_view description) {
            return kit::named("path", text::ref<text::Label>(g), description);
        };
        // Five variants tagged by `line`, one for each object `write` emits, with the same member
        // names.
        return schema::one_of(
            {
                schema::variant("line", "add",
                                {file("The file."), kit::u32("bytes", "Its size."), digest("sha256", "Its SHA-256.")},
                                "A file added where there was none."),
                schema::variant("line", "replace",
                                {file("The file."), digest("old", "The old bytes' SHA-256."),
                                 digest("new", "The new bytes' SHA-256."),
                                 kit::named("writer", writer_schema(g), "Who wrote the old bytes."),
                                 kit::flag("consented",
                                           "Whether replacing a file Tessal did not write was agreed to.")},
                                "A file replaced."),
                schema::variant("line", "untouched_file",
                                {path("Its path below the card's root (display only; cut at 255 bytes)."),
                                 digest("sha256", "Its SHA-256 by the snapshot."),
                                 kit::named("writer", writer_schema(g), "Who wrote it, for a slot file.")},
                                "A file the plan leaves alone."),
                schema::variant("line", "untouched_other", {path("Its path below the card's root.")},
                                "A folder (or an entry the snapshot could not read) the plan leaves alone."),
                schema::variant("line", "macos_removes",
                                {path("The sidecar."), file("The target whose publication removes it.")},
                                "A `._` file macOS deletes as a side effect of publishing `file`."),
            },
            "One line of a plan's review.");
    });
}

// Predicts how many bytes `write` emits for a line without writing it, so that `page_of` can stop
// a page at its byte limit.
std::size_t encoded_size(const ReviewLine& line) {
    // A digest is written as a quoted string of the 64 hexadecimal digits of a SHA-256, so it
    // costs 64 + 2 bytes.
    constexpr std::size_t digest = 66;
    // Writer names are plain lowercase words written quoted, so they need no escapes; for example,
    // "not_tessal" costs 10 + 2 = 12.
    const auto word = [](Writer w) { return name(w).size() + 2; };
    // A bare `true` is 4 bytes and `false` is 5.
    const auto flag = [](bool b) -> std::size_t { return b ? 4 : 5; };
    return std::visit(
        Overload{
            [&](const review_line::Add& a) {
                // `frame` counts the template's braces, keys and separators with the values cut
                // out. For example, an Add of mg1.wav with 1000 bytes costs 41 + 9 + 4 + 66 = 120.
                return frame(R"({"line":"add","file":,"bytes":,"sha256":})") + string_size(a.file.str()) +
                       number_size(a.bytes) + digest;
            },
            [&](const review_line::Replace& r) {
                // Two digests, the quoted writer and the bare consent flag fill the replace
                // template.
                return frame(R"({"line":"replace","file":,"old":,"new":,"writer":,"consented":})") +
                       string_size(r.file.str()) + 2 * digest + word(r.writer) + flag(r.consented);
            },
            [&](const review_line::UntouchedFile& u) {
                // Paths go through `string_size` because a printable path may still hold a
                // quotation mark or backslash that the writer escapes.
                return frame(R"({"line":"untouched_file","path":,"sha256":,"writer":})") + string_size(u.path.str()) +
                       digest + word(u.writer);
            },
            [&](const review_line::UntouchedOther& u) {
                // A folder or unread entry adds only its escaped path to the template.
                return frame(R"({"line":"untouched_other","path":})") + string_size(u.path.str());
            },
            [&](const review_line::MacosRemoves& m) {
                // Both the sidecar path and the target name are counted with their escapes.
                return frame(R"({"line":"macos_removes","path":,"file":})") + string_size(m.path.str()) +
                       string_size(m.file.str());
            },
        },
        line);
}

// `total` is every line the plan has. Lines from index `start` are added in order until `count`
// lines are taken, the plan ends, or the running size passes `most_bytes`.
lines_page::Page page_of(const WritePlan& plan, std::uint32_t start, std::uint32_t count) {
    // `start` is echoed as given; if it is at or past the end, the loop adds nothing and the page
    // has no lines.
    lines_page::Page page{cap32(plan.lines.size()), start, {}};
    std::size_t size = 2;  // the brackets of the list
    for (std::size_t i = start; i < plan.lines.size() && page.lines.size() < count; ++i) {
        auto line = review_line_of(plan.lines[i]);
        // Each line also reserves one byte for a comma, which keeps the estimate at or above what
        // `write` produces for the list.
        size += encoded_size(line) + 1;
        // The first line is taken even when it alone passes the limit, so any request with `count`
        // above 0 and `start` inside the plan gets at least one line. The limit applies to the
        // list only, not to the page's other members.
        if (!page.lines.empty() && size > lines_page::Page::most_bytes) break;
        page.lines.push_back(std::move(line));
    }
    return page;
}

// A page writes `outcome`, `total`, `start` and the `lines` array; an unknown plan writes only its
// `outcome`.
void write(JsonWriter& w, const LinesPage& page) {
    w.begin_object();
    std::visit(Overload{
                   [&](const lines_page::Page& p) {
                       w.member_string("outcome", "page");
                       w.member("total", p.total);
                       w.member("start", p.start);
                       w.key("lines");
                       w.begin_array();
                       // Each line goes through the ReviewLine `write` above, whose bytes
                       // `encoded_size` predicted.
                       for (const auto& line : p.lines) write(w, line);
                       w.end_array();
                   },
                   [&](const lines_page::UnknownPlan&) { w.member_string("outcome", "unknown_plan"); },
               },
               page);
    w.end_object();
}

// Variants tagged by `outcome`, matching what `write` emits for each page alternative.
Json lines_page_schema(Generator& gen) {
    return gen.ref("LinesPage", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "page",
                                {kit::u32("total", "Every line the plan has."),
                                 kit::u32("start", "The first line's index."),
                                 kit::named("lines", kit::array(review_line_schema(g), lines_page::Page::most_lines),
                                            "At most 128 lines, as many as fit 60 KiB.")},
                                "The lines from `start`."),
                schema::variant("outcome", "unknown_plan", {}, "No plan with that id is held."),
            },
            "A page of review lines.");
    });
}

}  // namespace tessal_host::protocol::write::wire
