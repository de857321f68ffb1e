/*
 * Reads the nanosecond modification time from Linux's st_mtim field.
 */
#include "platform/file_times.hpp"

namespace tessal_platform {

timespec modified_time(const struct stat& st) { return st.st_mtim; }

}  // namespace tessal_platform
