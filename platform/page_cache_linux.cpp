/*
 * Both hints go through posix_fadvise over the whole file: offset 0 and length 0 reach to its end.
 */
#include "platform/page_cache.hpp"

#include <fcntl.h>

namespace tessal_platform {

int drop_cached_pages(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

void advise_sequential_reads(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace tessal_platform
