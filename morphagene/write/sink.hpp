#pragma once
// Where a reel's bytes go: any byte sink, the buffered file that every writer
// of reel files gives it, and memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/io_error.hpp"

namespace tessal_morphagene::write::sink {

using tessal_platform::IoError;
using tessal_platform::IoKind;

class Sink {
public:
    virtual ~Sink() = default;
    virtual std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
    // Empties any buffer into the file (not a flush to the device).
    virtual std::expected<void, IoError> flush() = 0;
};

// A file descriptor (owned) behind a write buffer of fixed capacity.
class FileSink final : public Sink {
public:
    static constexpr std::size_t render_buffer = 1'048'576;
    static constexpr std::size_t small_buffer = 8'192;

    FileSink(int fd, std::size_t capacity);
    // Creates a new file (never an existing one), close-on-exec.
    static std::expected<std::unique_ptr<FileSink>, IoError> create_new(const std::filesystem::path& path,
                                                                        std::size_t capacity);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override;

    std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
    std::expected<void, IoError> flush() override;
    int fd() const { return fd_; }

private:
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
    int fd_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
};

// The bytes kept in memory, for a reel that is handed on as bytes rather than
// stored as a file. With a capacity, a write that would go past it fails with
// StorageFull and keeps nothing of itself, as a full card would refuse it.
class MemorySink final : public Sink {
public:
    MemorySink() = default;
    explicit MemorySink(std::size_t capacity) : capacity_(capacity) {}

    std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
    std::expected<void, IoError> flush() override { return {}; }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }

private:
    std::optional<std::size_t> capacity_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tessal_morphagene::write::sink
