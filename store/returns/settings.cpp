/*
 * Compares two options.txt texts. Each side is parsed by the tokenizer into Parsed, which keeps
 * the header, the first value of each key, each line's shape with its first value cut out, and the
 * endings seen. diff_settings merges the two value maps for changes and compares header fields. It
 * counts one-sided lines over the shapes both sides share by key. Last, it tests whether the after
 * file's first header field, put into the before file, reproduces the after file.
 */
#include "store/returns/settings.hpp"

#include "morphagene/options/tokenizer.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tessal_store::returns::settings {

namespace {

namespace tk = tessal_morphagene::options::tokenizer;
using tessal_platform::utf8::lossy;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t ending_length(tk::LineEnding ending) {
    switch (ending) {
        case tk::LineEnding::Crlf: return 2;
        case tk::LineEnding::Lf: return 1;
        case tk::LineEnding::None: return 0;
    }
    return 0;
}

// The line through its ending, with [cut_start, cut_end) replaced by one NUL.
std::string shape_cut(std::string_view text, const tk::Line& line, std::size_t cut_start, std::size_t cut_end) {
    // stop includes the ending, so a CRLF line and an LF line never share a shape; for "vsop 1\n"
    // with the value at [5,6) the shape is "vsop \0\n".
    const std::size_t stop = line.end + ending_length(line.ending);
    std::string out;
    out.reserve(stop - line.start - (cut_end - cut_start) + 1);
    out.append(text.substr(line.start, cut_start - line.start));
    out.push_back('\0');
    out.append(text.substr(cut_end, stop - cut_end));
    return out;
}

std::string whole_line(std::string_view text, const tk::Line& line) {
    return std::string(text.substr(line.start, line.end + ending_length(line.ending) - line.start));
}

std::optional<std::pair<std::size_t, std::size_t>> first_field_of(const tk::Document& document) {
    if (document.lines.empty() || document.lines.front().kind != tk::LineKind::Header) return std::nullopt;
    const auto& line = document.lines.front();
    std::size_t at = line.start;
    while (at < line.end && is_ascii_space(document.text[at])) ++at;
    std::size_t end = at;
    while (end < line.end && !is_ascii_space(document.text[end])) ++end;
    // A header of only white space has no first field.
    if (end == at) return std::nullopt;
    return std::pair{at, end};
}

// Runs of white space count as one separator, so "1 0" and "1  0" give the same fields.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_ascii_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_ascii_space(text[end])) ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::optional<HeaderChange> header_change(const std::optional<std::string>& before,
                                          const std::optional<std::string>& after) {
    if (before == after) return std::nullopt;
    const auto b = before ? fields(*before) : std::vector<std::string_view>{};
    const auto a = after ? fields(*after) : std::vector<std::string_view>{};
    HeaderChange change{before, after};
    // A header on one side only counts as a change of the loaded reel; with fields on both sides,
    // the first fields decide.
    if (b.empty() != a.empty()) change.loaded_reel = true;
    else if (!b.empty()) change.loaded_reel = b.front() != a.front();
    if (!b.empty() || !a.empty()) {
        // A different field count or any differing later field sets other: "1 0" against "2 5"
        // sets both flags, while "1 0" against "1  0" sets neither but still returns a change.
        change.other = b.size() != a.size();
        for (std::size_t k = 1; !change.other && k < b.size(); ++k) change.other = b[k] != a[k];
    }
    return change;
}

// How many lines the two sides have in common.
std::uint64_t common_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Shapes compared as numbers: equal shapes get equal numbers.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    // One map numbers both sides, so a shape gets the same number wherever it stands; emplace
    // keeps an existing number, and a new shape gets the map's size before insertion.
    auto number_all = [&](const std::vector<std::string>& shapes) {
        std::vector<std::uint32_t> out;
        out.reserve(shapes.size());
        for (const auto& shape : shapes)
            out.push_back(numbers.emplace(shape, static_cast<std::uint32_t>(numbers.size())).first->second);
        return out;
    };
    const auto x = number_all(a);
    const auto y = number_all(b);
    // Past most_ordered_lines on either side, order is ignored: each shape of y takes one
    // remaining count from x, which keeps the work linear.
    if (x.size() > most_ordered_lines || y.size() > most_ordered_lines) {
        std::vector<std::uint64_t> count(numbers.size(), 0);
        for (auto n : x) ++count[n];
        std::uint64_t common = 0;
        for (auto n : y)
            if (count[n] > 0) {
                --count[n];
                ++common;
            }
        return common;
    }
    // The longest common subsequence, one row of counts.
    std::vector<std::uint64_t> row(y.size() + 1, 0);
    // row[j] holds the common subsequence length of the x lines so far with the first j lines of
    // y; 0..1999 against 1..1999,0 ends with 1999.
    for (auto n : x) {
        std::uint64_t diagonal = 0;  // row[j - 1] of the previous line
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::uint64_t above = row[j];
            row[j] = n == y[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
            diagonal = above;
        }
    }
    return row.back();
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> first_field(std::string_view bytes) {
    return first_field_of(tk::Document::parse(bytes));
}

Parsed Parsed::of(std::string_view bytes) {
    const auto document = tk::Document::parse(bytes);
    const auto field = first_field_of(document);
    Parsed out;
    bool lf = false, crlf = false;
    out.lines.reserve(document.lines.size());
    for (std::size_t k = 0; k < document.lines.size(); ++k) {
        const auto& line = document.lines[k];
        // Lines without an ending add nothing, so a single unterminated line leaves endings empty.
        lf = lf || line.ending == tk::LineEnding::Lf;
        crlf = crlf || line.ending == tk::LineEnding::Crlf;
        if (k == 0 && line.kind == tk::LineKind::Header) out.header = lossy(document.content(line));
        if (line.kind == tk::LineKind::Entry) {
            std::string key = lossy(document.bytes(line.key));
            // Later entries of a key keep their whole line as shape, so a change there shows in
            // other_lines, not in changes.
            if (out.values.contains(key)) {
                out.lines.push_back({std::move(key), whole_line(bytes, line)});
            } else {
                out.values.emplace(key, lossy(document.bytes(line.value)));
                out.lines.push_back({std::move(key), shape_cut(bytes, line, line.value.start, line.value.end)});
            }
        } else if (k == 0 && line.kind == tk::LineKind::Header && field) {
            out.lines.push_back({std::nullopt, shape_cut(bytes, line, field->first, field->second)});
        } else {
            out.lines.push_back({std::nullopt, whole_line(bytes, line)});
        }
    }
    if (lf) out.endings.push_back(Ending::Lf);
    if (crlf) out.endings.push_back(Ending::Crlf);
    return out;
}

std::vector<std::string> Parsed::compared(const std::vector<ParsedLine>& lines, const Parsed& other) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (!line.key || other.values.contains(*line.key)) out.push_back(line.shape);
    return out;
}

SettingsDiff diff_settings(std::string_view before, std::string_view after) {
    const Parsed b = Parsed::of(before);
    const Parsed a = Parsed::of(after);
    SettingsDiff diff;

    // Both maps are ordered by key: walk them side by side.
    auto x = b.values.begin(), y = a.values.begin();
    while (x != b.values.end() || y != a.values.end()) {
        // Keys only in before are removals and keys only in after are additions; both maps are in
        // key order, so one merge pass finds them all.
        if (y == a.values.end() || (x != b.values.end() && x->first < y->first)) {
            diff.changes.push_back({x->first, x->second, std::nullopt});
            ++x;
        } else if (x == b.values.end() || y->first < x->first) {
            diff.changes.push_back({y->first, std::nullopt, y->second});
            ++y;
        } else {
            if (x->second != y->second) diff.changes.push_back({x->first, x->second, y->second});
            ++x;
            ++y;
        }
    }

    diff.header = header_change(b.header, a.header);

    const auto shapes_b = Parsed::compared(b.lines, a);
    const auto shapes_a = Parsed::compared(a.lines, b);
    const std::uint64_t longer = std::max(shapes_b.size(), shapes_a.size());
    const std::uint64_t common = common_lines(shapes_b, shapes_a);
    // Shapes of the longer side that find no partner are the other lines; "1 0\r\nvsop 1\r\n"
    // against the LF version gives two shapes each and none in common, so 2.
    const std::uint64_t other = longer > common ? longer - common : 0;
    diff.other_lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(other, std::numeric_limits<std::uint32_t>::max()));

    diff.line_endings = b.endings != a.endings;

    const auto field_b = first_field(before);
    const auto field_a = first_field(after);
    if (field_b && field_a) {
        const auto text_b = before.substr(field_b->first, field_b->second - field_b->first);
        const auto text_a = after.substr(field_a->first, field_a->second - field_a->first);
        if (text_b != text_a) {
            // This is before with its first field replaced by the after text; the flag is set only
            // when this equals after byte for byte, as when a header "1 …" becomes "7 …" with
            // nothing else changed.
            std::string replaced(before.substr(0, field_b->first));
            replaced.append(text_a);
            replaced.append(before.substr(field_b->second));
            diff.only_loaded_reel = replaced == after;
        }
    }
    return diff;
}

}  // namespace tessal_store::returns::settings
