#pragma once
#include <string>
#include <string_view>

namespace tessal_platform {

// The text of an operating-system error as every layer shows it:
// "{strerror text} (os error {errno})".
std::string os_error_text(int err);

// Whether `text` begins with the text of an operating-system error exactly as
// os_error_text writes it for the number it names.
bool starts_with_os_error_text(std::string_view text);

}  // namespace tessal_platform
