#pragma once
// Walking UTF-8 one character (Unicode scalar value) at a time.
#include <cstddef>
#include <string_view>

namespace tessal_platform::utf8 {

// Decodes the character at `pos` and moves past it; false (and `pos`
// unchanged) for a malformed or overlong sequence, a surrogate or a value past
// U+10FFFF.
bool next_scalar(std::string_view text, std::size_t& pos, char32_t& out);

// Whether the text is well-formed UTF-8 holding no control character
// (U+0000 to U+001F, U+007F to U+009F): the rule of labels and paths.
bool free_of_controls(std::string_view text);

}  // namespace tessal_platform::utf8
