// tessal-diskutil: the disk tool the host runs on Linux in place of macOS's,
// over FAT card images served through FUSE. See verbs.hpp for its verbs.
#include "tools/diskutil/verbs.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tessal_diskutil::run(args);
}
