#pragma once
// The one canonical way the store writes a text as a JSON string: only the
// quotation mark, the backslash and the characters below U+0020 are escaped
// (the usual short forms where JSON has one, "\u00xx" in lower case for the
// rest); U+007F, "/" and every non-ASCII character stay as their UTF-8 bytes.
// The same content therefore always gives the same bytes, which the files
// whose names or digests are taken over their bytes rely on.
#include <string>
#include <string_view>

namespace tessal_store::json {

// The text between double quotes, escaped. The input is UTF-8.
std::string string(std::string_view text);

// The same, appended to `out` (for writers that build one large buffer).
void append_string(std::string& out, std::string_view text);

}  // namespace tessal_store::json
