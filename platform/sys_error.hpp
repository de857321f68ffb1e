#pragma once
// The one error type of the platform layer: a failed system call, kept as its
// errno so that callers can tell cases apart (EEXIST, ENOENT) and show it as
// every layer shows an OS error.
#include "platform/os_error.hpp"

#include <string>

namespace tessal_platform {

struct SysError {
    int code = 0;

    // "{strerror text} (os error {errno})"
    std::string text() const { return os_error_text(code); }
    bool operator==(const SysError&) const = default;
};

}  // namespace tessal_platform
