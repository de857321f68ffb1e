/*
 * Allocates the buffer on a `direct_alignment` boundary and zero-fills it. The deleter frees it
 * with the same alignment, as aligned `operator new` requires.
 */
#include "platform/direct_reads.hpp"

#include <cstring>
#include <new>

namespace tessal_platform {

DirectBuffer::DirectBuffer(std::size_t bytes)
    : bytes_(static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{direct_alignment}))), size_(bytes) {
    std::memset(bytes_.get(), 0, bytes);
}

void DirectBuffer::Free::operator()(std::uint8_t* bytes) const {
    ::operator delete[](bytes, std::align_val_t{direct_alignment});
}

}  // namespace tessal_platform
