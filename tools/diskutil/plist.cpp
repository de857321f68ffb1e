/*
 * Builds an XML property list in one string: the constructor writes the header, each call adds one
 * line indented by one tab per open dict or array, and finish closes the plist element. Callers
 * must pair each begin with its end in nesting order, since depth_ only counts levels.
 */
#include "tools/diskutil/plist.hpp"

namespace tessal_diskutil {

// Only these five characters become entities; every other byte is copied as is, so UTF-8 text
// passes through unchanged, e.g. "a<b" gives "a&lt;b".
std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

PlistWriter::PlistWriter() {
    out_ =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
}

void PlistWriter::indent() { out_.append(static_cast<std::size_t>(depth_), '\t'); }

void PlistWriter::begin_dict() {
    indent();
    out_ += "<dict>\n";
    ++depth_;
}

void PlistWriter::end_dict() {
    // Depth drops before indenting so a closing tag lines up with its opening one: a dict opened
    // at depth 1 has its keys at two tabs and closes at one.
    --depth_;
    indent();
    out_ += "</dict>\n";
}

void PlistWriter::begin_array() {
    indent();
    out_ += "<array>\n";
    ++depth_;
}

void PlistWriter::end_array() {
    --depth_;
    indent();
    out_ += "</array>\n";
}

void PlistWriter::key(std::string_view name) {
    indent();
    out_ += "<key>" + xml_escape(name) + "</key>\n";
}

void PlistWriter::string(std::string_view value) {
    indent();
    out_ += "<string>" + xml_escape(value) + "</string>\n";
}

void PlistWriter::integer(std::int64_t value) {
    indent();
    out_ += "<integer>" + std::to_string(value) + "</integer>\n";
}

void PlistWriter::boolean(bool value) {
    indent();
    out_ += value ? "<true/>\n" : "<false/>\n";
}

// Returns the text with the closing tag added; out_ itself is not changed.
std::string PlistWriter::finish() { return out_ + "</plist>\n"; }

}  // namespace tessal_diskutil
