/*
 * Splits options text into lines and sorts each line into a kind by one left-to-right scan of its
 * bytes: header, blank, comment, entry, malformed or other. Document::parse finds each newline,
 * treats a carriage return right before it as part of a CRLF ending, and passes the content range
 * to line(), which stores only offsets into the caller's text. key_mentions rescans the content of
 * each line, splitting it again at any carriage return left inside, and reports every word that
 * matches a key case-insensitively, marking which match is the exact key of an Entry line.
 */
#include "morphagene/options/tokenizer.hpp"

#include <algorithm>

namespace tessal_morphagene::options::tokenizer {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
// Printable here means visible ASCII without space, so control bytes, carriage returns and any
// byte above 0x7E (such as a UTF-8 lead byte) end a value token.
bool is_printable(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7E;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True only if there is at least one digit and nothing but digits and blanks, so an all-blank
// first line falls through to Blank, and "1 -2" or "1 x 0" become Other.
bool is_header(std::string_view content) {
    bool any = false;
    for (char c : content) {
        if (is_blank(c)) continue;
        if (!is_digit(c)) return false;
        any = true;
    }
    return any;
}

}  // namespace

Line line(std::string_view text, std::size_t index, std::size_t start, std::size_t end,
          LineEnding ending) {
    // Bad offsets collapse to an empty range at min(start, text size), so the substr below cannot
    // throw; start 50 and end 99 on the 6-byte "vsop 1" give start = end = 6 and a Blank line.
    if (start > end || end > text.size()) {
        start = start < text.size() ? start : text.size();
        end = start;
    }
    Line out;
    out.index = index;
    out.start = start;
    out.end = end;
    out.ending = ending;

    std::string_view content = text.substr(start, end - start);
    if (index == 0 && is_header(content)) {
        out.kind = LineKind::Header;
        return out;
    }
    std::size_t i = 0;
    while (i < content.size() && is_blank(content[i])) ++i;
    if (i == content.size()) {
        out.kind = LineKind::Blank;
        return out;
    }
    if (content.size() - i >= 2 && content[i] == '/' && content[i + 1] == '/') {
        out.kind = LineKind::Comment;
        return out;
    }
    // A key must begin with an ASCII letter; digits, '-', '/' without a second '/', and UTF-8
    // bytes all give Other.
    if (!is_letter(content[i])) {
        out.kind = LineKind::Other;
        return out;
    }
    std::size_t word_start = i;
    ++i;
    while (i < content.size() && is_word(content[i])) ++i;
    // The word has to end at a blank or at the end of the content, so "vsop=1" is Other rather
    // than Malformed and has no key span.
    if (i < content.size() && !is_blank(content[i])) {
        out.kind = LineKind::Other;
        return out;
    }
    out.key = Span{start + word_start, start + i};
    out.kind = LineKind::Malformed;
    // Indentation before the key keeps the line Malformed even when the rest would be a valid
    // entry, e.g. " vsop 1".
    if (word_start != 0) return out;

    while (i < content.size() && is_blank(content[i])) ++i;
    if (i == content.size()) return out;

    std::size_t value_start = i;
    while (i < content.size() && is_printable(content[i])) ++i;
    std::string_view token = content.substr(value_start, i - value_start);
    if (token.empty() || token.find("//") != std::string_view::npos) return out;
    std::size_t value_end = i;

    while (i < content.size() && is_blank(content[i])) ++i;
    if (i < content.size()) {
        // After blanks only a comment may follow; a comment glued to the
        // token was already refused above.
        bool comment = i > value_end && content.size() - i >= 2 && content[i] == '/' &&
                       content[i + 1] == '/';
        if (!comment) return out;
    }
    out.kind = LineKind::Entry;
    out.value = Span{start + value_start, start + value_end};
    // Rest runs from the end of the value to the end of the content, holding the trailing blanks
    // and any comment; it is empty when the value ends the line.
    out.rest = Span{start + value_end, end};
    return out;
}

Document Document::parse(std::string_view text) {
    Document doc;
    doc.text = text;
    // One slot per newline plus one for an unterminated tail, which is one too many when the text
    // ends with a newline.
    doc.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t line_start = 0;
    std::size_t index = 0;
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos; pos = text.find('\n', pos + 1)) {
        std::size_t content_end = pos;
        LineEnding ending = LineEnding::Lf;
        // Checking pos > line_start keeps the lookback inside the current line and avoids reading
        // before the text when it begins with a newline; "\r\n" alone gives one empty Crlf line.
        if (pos > line_start && text[pos - 1] == '\r') {
            content_end = pos - 1;
            ending = LineEnding::Crlf;
        }
        doc.lines.push_back(line(text, index++, line_start, content_end, ending));
        line_start = pos + 1;
    }
    // A text ending in a newline adds no empty final line, so "" gives no lines and "\n\n" gives
    // two Lf blanks.
    if (line_start < text.size()) {
        doc.lines.push_back(line(text, index, line_start, text.size(), LineEnding::None));
    }
    return doc;
}

std::vector<KeyMention> Document::key_mentions(std::string_view key) const {
    std::vector<KeyMention> out;
    for (const Line& l : lines) {
        // Comment, Other and Malformed lines are still scanned, since a carriage return inside
        // them can start a segment that reads as a key, as in "// note\rvsop 1".
        if (l.kind == LineKind::Header || l.kind == LineKind::Blank) continue;
        std::string_view content = this->content(l);
        std::size_t seg_start = 0;
        bool first_segment = true;
        // Using <= lets a segment that starts exactly at the end (content ending in '\r') be
        // visited; it is empty, matches nothing, and the loop then breaks.
        while (seg_start <= content.size()) {
            std::size_t cr = content.find('\r', seg_start);
            std::size_t seg_end = cr == std::string_view::npos ? content.size() : cr;
            std::size_t i = seg_start;
            while (i < seg_end && is_blank(content[i])) ++i;
            if (i < seg_end && is_letter(content[i])) {
                std::size_t w = i + 1;
                while (w < seg_end && is_word(content[w])) ++w;
                std::string_view word = content.substr(i, w - i);
                // The whole word must match in length and case-insensitively, so "vsopx" and "vso"
                // never match but "VSOP" does.
                bool same = word.size() == key.size();
                for (std::size_t k = 0; same && k < key.size(); ++k) {
                    same = lower(word[k]) == lower(key[k]);
                }
                if (same) {
                    // Exact needs the first segment, an Entry line and a byte-for-byte key, so
                    // "VSOP 1" is inexact, and both mentions in "vsop 1\rvsop 2" are inexact
                    // because that line is Malformed.
                    bool exact = first_segment && l.kind == LineKind::Entry && bytes(l.key) == key;
                    out.push_back(KeyMention{l.index, exact});
                }
            }
            if (cr == std::string_view::npos) break;
            seg_start = cr + 1;
            first_segment = false;
        }
    }
    return out;
}

}  // namespace tessal_morphagene::options::tokenizer
