#pragma once
#include <string>

namespace tessal_platform {

// The text of an operating-system error as every layer shows it:
// "{strerror text} (os error {errno})".
std::string os_error_text(int err);

}  // namespace tessal_platform
