#pragma once
// The inspector's byte source: exact reads at absolute offsets over something
// whose length was measured once, up front.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morphagene/inspect/findings.hpp"
#include "platform/io_error.hpp"

namespace tessal_morphagene::inspect::source {

using tessal_platform::IoError;
using tessal_platform::IoKind;

// The text of a read that asked for bytes beyond the source's length.
inline constexpr std::string_view range_outside_text = "range outside the source";

class Source {
public:
    virtual ~Source() = default;
    // Fills the whole buffer with the bytes that start at `offset`; a range
    // that ends beyond the length fails before anything is read.
    virtual std::expected<void, IoError> read_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> buffer) = 0;
    virtual std::uint64_t length() const = 0;
};

// A source over an open file, owned (closed on destruction) or borrowed.
class ReaderSource final : public Source {
public:
    static ReaderSource owning(int fd, std::uint64_t length) { return {fd, length, true}; }
    static ReaderSource borrowing(int fd, std::uint64_t length) { return {fd, length, false}; }
    // Opens the file read-only and measures its length by seeking to its end.
    static std::expected<ReaderSource, IoError> open(const std::filesystem::path& path);

    ReaderSource(ReaderSource&& other) noexcept;
    ReaderSource& operator=(ReaderSource&& other) noexcept;
    ReaderSource(const ReaderSource&) = delete;
    ReaderSource& operator=(const ReaderSource&) = delete;
    ~ReaderSource() override;

    std::expected<void, IoError> read_at(std::uint64_t offset,
                                         std::span<std::uint8_t> buffer) override;
    std::uint64_t length() const override { return length_; }
    int fd() const { return fd_; }

private:
    ReaderSource(int fd, std::uint64_t length, bool owned) : fd_(fd), length_(length), owned_(owned) {}
    int fd_;
    std::uint64_t length_;
    bool owned_;
};

// A source over bytes in memory (a file read whole, or a test's fixture).
class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::expected<void, IoError> read_at(std::uint64_t offset,
                                         std::span<std::uint8_t> buffer) override;
    std::uint64_t length() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// A new buffer of exactly `length` bytes read at `offset`. The buffer is made
// before anything is read, so callers bound `length` themselves.
std::expected<std::vector<std::uint8_t>, findings::Refusal> read(Source& source,
                                                                 std::uint64_t offset,
                                                                 std::uint64_t length);

}  // namespace tessal_morphagene::inspect::source
