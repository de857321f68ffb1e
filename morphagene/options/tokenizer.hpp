#pragma once
// The line structure of the module's options.txt. The document keeps byte
// offsets into the text it was parsed from and never copies or changes it, so
// a patch can replace one value and leave every other byte as it was.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessal_morphagene::options::tokenizer {

// A pair of byte offsets into the parsed text: start included, end excluded.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    bool operator==(const Span&) const = default;
};

enum class LineKind : std::uint8_t {
    Header = 0,     // line 0 made of digit fields only
    Blank = 1,      // nothing but spaces and tabs
    Comment = 2,    // first non-blank bytes are "//"
    Entry = 3,      // `key value [//comment]`: key, value and rest are set
    Malformed = 4,  // starts with a key-like word but is no entry: key is set
    Other = 5,
};

enum class LineEnding : std::uint8_t { Crlf = 0, Lf = 1, None = 2 };

struct Line {
    LineKind kind = LineKind::Blank;
    // key: Entry and Malformed; value and rest: Entry only. Empty otherwise.
    Span key;
    Span value;
    Span rest;
    std::size_t index = 0;  // counted from 0
    std::size_t start = 0;  // content, never including the line ending
    std::size_t end = 0;
    LineEnding ending = LineEnding::None;

    bool operator==(const Line&) const = default;
};

struct KeyMention {
    std::size_t line = 0;  // the line's index
    bool exact = false;    // the key of an Entry line, spelled byte for byte

    bool operator==(const KeyMention&) const = default;
};

// Classifies one line whose content runs from start to end in text. A start
// after the end, or an end past the text, counts as empty content.
Line line(std::string_view text, std::size_t index, std::size_t start, std::size_t end,
          LineEnding ending);

class Document {
public:
    // Never fails: any bytes, UTF-8 or not, give a document. The text must
    // outlive the document.
    static Document parse(std::string_view text);

    // Every place that the module might read as `key`, in line order and,
    // within a line, segment by segment (a carriage return inside a line
    // starts a new segment).
    std::vector<KeyMention> key_mentions(std::string_view key) const;

    std::string_view bytes(Span span) const { return text.substr(span.start, span.size()); }
    std::string_view content(const Line& line) const {
        return text.substr(line.start, line.end - line.start);
    }

    std::vector<Line> lines;
    std::string_view text;
};

}  // namespace tessal_morphagene::options::tokenizer
