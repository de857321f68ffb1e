#pragma once
// Direct reads (O_DIRECT on Linux), for reading a file past the page cache:
// every read comes from the device, and a large read goes out as several
// requests at once, which a card served in user space answers in parallel,
// faster than reads through the cache. Reads on such a descriptor use a
// buffer, an offset and a length that are multiples of `direct_alignment`
// (a short read at the end of the file is fine).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessal_platform {

inline constexpr std::size_t direct_alignment = 4096;

// Turns direct reads on for an open descriptor; false where the file system
// refuses them, and the reads then go through the cache.
bool start_direct_reads(int fd);
// Turns them off again, for a read whose length or offset they cannot take,
// or for a file system that refused a read (EINVAL); false when the
// descriptor cannot be changed.
bool stop_direct_reads(int fd);

// A zero-filled read buffer that direct reads can take.
class DirectBuffer {
public:
    explicit DirectBuffer(std::size_t bytes);
    std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_;
};

}  // namespace tessal_platform
