#pragma once
// A volume marked as not cleanly unmounted (a card pulled while it was
// mounted) is checked and repaired before it is mounted again, as the system
// this tool stands in for does. Mounted as it is, its file system server
// trusts a broken allocation table and can damage both copies of it.
#include "tools/diskutil/state.hpp"

#include "platform/fat.hpp"

#include <expected>
#include <string>

namespace tessal_diskutil {

// Whether the volume says it was not cleanly unmounted: the clean bit of FAT
// entry 1 cleared (FAT16 and FAT32), the boot sector's dirty flag set (FAT12
// to FAT32), or exFAT's VolumeDirty flag set.
std::expected<bool, std::string> marked_dirty(const std::string& image);

// Before a mount: a dirty volume is repaired by its checker (fsck.vfat -a,
// fsck.exfat -a) and checked again without repairs; the disk's record then
// says what was done. True when the volume may be mounted: it was clean, or
// the second check found nothing left. A clean volume is only read.
std::expected<bool, std::string> ready_to_mount(Disk& disk);

}  // namespace tessal_diskutil
