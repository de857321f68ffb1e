/*
 * Linux writeback hint: sync_file_range with offset and length 0 covers the whole file.
 */
#include "platform/files.hpp"

#include <fcntl.h>

namespace tessal_platform {

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace tessal_platform
