/*
 * Builds the "{text} (os error {n})" form of an operating-system error, and recognizes that form
 * by rebuilding the text from the number it names.
 */
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace tessal_platform {

std::string os_error_text(int err) {
    char buf[256];
    // This form of strerror_r may answer a static string instead of filling buf, so its returned
    // pointer is used.
    const char* text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

bool starts_with_os_error_text(std::string_view text) {
    constexpr std::string_view mark = " (os error ";
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos) return false;
    const char* digits = text.data() + at + mark.size();
    int err = 0;
    const auto [end, failed] = std::from_chars(digits, text.data() + text.size(), err);
    if (failed != std::errc() || end == text.data() + text.size() || *end != ')') return false;
    // For example, "No such file or directory (os error 2): x" passes only if the text before the
    // mark is exactly errno 2's text.
    return text.starts_with(os_error_text(err));
}

}  // namespace tessal_platform
