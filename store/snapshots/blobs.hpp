#pragma once
// The bytes of files kept from cards, each stored once under the name of its
// SHA-256: `blobs/ab/ab…` (the first two hexadecimal digits name the folder).
// A blob is written into a temporary in `tmp` that hashes what it is given,
// then committed: flushed to the device and moved into place by a rename,
// after which its folder is flushed too.
#include "store/snapshots/digest.hpp"
#include "store/snapshots/error.hpp"
#include "platform/unique_fd.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tessal_store::snapshots::blobs {

// Numbers the temporaries of this process (with its id in the name), from 0.
inline std::atomic<std::uint64_t> NEXT_TEMPORARY{0};

struct CommittedBlob {
    Sha256 sha256;
    std::uint64_t size;
    bool new_blob;  // this commit put its bytes in place
    bool operator==(const CommittedBlob&) const = default;
};

class BlobWriter;

// root/blobs/ab/ab…: where the blob of that digest is or would be under a
// store's root. Pure: nothing is looked at.
std::filesystem::path path_under(const std::filesystem::path& root, const Sha256& digest);

class BlobStore {
public:
    // Creates `blobs` and `tmp` under the root with every missing parent.
    static std::expected<BlobStore, StoreError> open(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path_under(const Sha256& digest) const { return blobs::path_under(root_, digest); }
    // The blob's path leads (links followed) to a regular file of `size` bytes.
    bool contains(const Sha256& digest, std::uint64_t size) const;
    // The stored bytes hash to their name.
    std::expected<void, StoreError> verify(const Sha256& digest) const;
    // A new temporary, named by the process id and the next free counter value.
    std::expected<BlobWriter, StoreError> writer() const;

private:
    explicit BlobStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

class BlobWriter {
public:
    BlobWriter(BlobWriter&& other) noexcept;
    BlobWriter& operator=(BlobWriter&&) noexcept;
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;
    // An uncommitted writer's temporary is removed.
    ~BlobWriter();

    // Appends the bytes; they count only once all of them are written.
    std::expected<void, StoreError> write(std::span<const std::uint8_t> bytes);
    std::expected<void, StoreError> write(std::string_view bytes);

    // Stores the bytes written as a blob, unless `expected` is given and they
    // hash to something else. A blob already stored under that name is kept
    // when its bytes prove it, and replaced when they do not.
    std::expected<CommittedBlob, StoreError> commit(std::optional<Sha256> expected = std::nullopt) &&;

    // Hands the temporary's open descriptor to `reader` (which may move its
    // position) when the bytes written so far hash to `expected`; the reader's
    // own answer comes back unchanged.
    template <class Reader>
        requires std::invocable<Reader&, int>
    std::expected<std::invoke_result_t<Reader&, int>, StoreError> inspect(const Sha256& expected, Reader&& reader) {
        if (auto refused = may_inspect(expected); !refused) return std::unexpected(std::move(refused.error()));
        return std::invoke(reader, file_.get());
    }

    const std::filesystem::path& temporary_path() const { return temporary_; }
    std::uint64_t written() const { return written_; }

private:
    friend class BlobStore;
    BlobWriter(BlobStore store, std::filesystem::path temporary, tessal_platform::UniqueFd file)
        : store_(std::move(store)), temporary_(std::move(temporary)), file_(std::move(file)) {}

    std::expected<void, StoreError> may_inspect(const Sha256& expected) const;
    std::expected<CommittedBlob, StoreError> publish(const Sha256& digest);
    // Closes the file and removes the temporary, if they are still there.
    void discard();

    BlobStore store_;
    std::filesystem::path temporary_;
    tessal_platform::UniqueFd file_;  // closed once committed
    Hasher hasher_;
    std::uint64_t written_ = 0;
    bool temporary_exists_ = true;
};

namespace detail {
// Called after each durable step of a commit or a save (tests stop a process
// there); does nothing unless a test set it.
inline void (*step_hook)(std::string_view step) = nullptr;
inline void step(std::string_view name) {
    if (step_hook) step_hook(name);
}
}  // namespace detail

}  // namespace tessal_store::snapshots::blobs

namespace tessal_store::snapshots {
using blobs::BlobStore;
using blobs::BlobWriter;
using blobs::CommittedBlob;
}  // namespace tessal_store::snapshots
