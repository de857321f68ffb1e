#pragma once
// Walking UTF-8 one character (Unicode scalar value) at a time.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessal_platform::utf8 {

// Decodes the character at `pos` and moves past it; false (and `pos`
// unchanged) for a malformed or overlong sequence, a surrogate or a value past
// U+10FFFF.
bool next_scalar(std::string_view text, std::size_t& pos, char32_t& out);

// Appends the character, a Unicode scalar value, encoded as UTF-8.
void append(std::string& out, char32_t c);

// Whether the text is well-formed UTF-8.
bool valid(std::string_view text);

// Whether a character is white space as Unicode defines it (White_Space).
bool is_space(char32_t c);

// The text without white space (as Unicode defines it) at either end;
// malformed bytes count as other characters.
std::string_view trim(std::string_view text);

// Whether the text is well-formed UTF-8 holding no control character
// (U+0000 to U+001F, U+007F to U+009F): the rule of labels and paths.
bool free_of_controls(std::string_view text);

// The text as UTF-8, each malformed stretch (a maximal part of a sequence that
// could still have been valid, or one stray byte) replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tessal_platform::utf8
