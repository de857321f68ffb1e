/*
 * Writes one JSON string value. Runs of bytes that need no escaping are copied with one append
 * each, and escapes are written only for the quotation mark, the reverse solidus and control
 * bytes.
 */
#include "platform/json_writer.hpp"

namespace tessal_platform::json {

void Writer::string(std::string_view text) {
    comma();
    out_ += '"';
    std::size_t plain = 0;  // start of the run of bytes copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 0xF];
        }
        }
    }
    out_.append(text.data() + plain, text.size() - plain);
    out_ += '"';
    comma_ = true;
}

}  // namespace tessal_platform::json
