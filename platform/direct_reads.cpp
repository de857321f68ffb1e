#include "platform/direct_reads.hpp"

#include <cstring>
#include <new>

#include <fcntl.h>

namespace tessal_platform {

bool start_direct_reads(int fd) {
#ifdef O_DIRECT
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_DIRECT) != 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0);
#else
    (void)fd;
    return false;
#endif
}

bool stop_direct_reads(int fd) {
#ifdef O_DIRECT
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_DIRECT) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0);
#else
    (void)fd;
    return true;
#endif
}

DirectBuffer::DirectBuffer(std::size_t bytes)
    : bytes_(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{direct_alignment}))), size_(bytes) {
    std::memset(bytes_.get(), 0, bytes);
}

void DirectBuffer::Free::operator()(std::uint8_t* bytes) const {
    ::operator delete[](bytes, std::align_val_t{direct_alignment});
}

}  // namespace tessal_platform
