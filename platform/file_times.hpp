#pragma once
// A file's modification time to the nanosecond, from its status.
#include <ctime>

#include <sys/stat.h>

namespace tessal_platform {

// The modification time of the status `st` (seconds and nanoseconds since
// the Unix epoch).
timespec modified_time(const struct stat& st);

}  // namespace tessal_platform
