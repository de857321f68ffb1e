#pragma once
// Reading a file past the system's page cache, and telling the system how a
// file will be read. Hints only: the reads work the same whatever they answer.
namespace tessal_platform {

// Drops the cached pages of the open file, so that the next reads come from
// the medium and not from what an earlier read left in memory. 0, or the
// error number when the system refused.
int drop_cached_pages(int fd);

// Tells the system that the open file will be read once, start to end.
void advise_sequential_reads(int fd);

}  // namespace tessal_platform
