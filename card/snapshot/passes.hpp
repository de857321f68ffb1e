#pragma once
// Reading one card file from its first byte to its last so that the result
// can be trusted as the content of the very file the walk recorded: opened
// below the card's root without following links, its identity checked before
// and after, read through one 1 MiB buffer with the system's cache bypassed
// where it allows. Three passes share the reading: the hash pass (its
// SHA-256), the stage pass (into a temporary blob the caller owns) and the
// store pass (into the snapshot store's blobs, or a second read of a file
// whose blob is already stored).
#include "card/inventory/walk.hpp"
#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"
#include "store/snapshots/blobs.hpp"
#include "store/snapshots/store.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace tessal_card::snapshot::passes {

using inventory::Item;
using inventory::Root;
using tessal_platform::IoError;
using tessal_store::snapshots::Sha256;

inline constexpr std::size_t read_buffer_bytes = 1'048'576;

// The text of a read that the caller's until test stopped.
inline constexpr std::string_view cancelled_text = "Card read cancelled";

// Answers true when the read must stop; polled once per chunk read.
using Until = std::function<bool()>;

namespace outcome {
struct Open {
    tessal_platform::UniqueFd file;
    bool cached = false;  // the system would not bypass its cache for it
};
struct Hashed {
    Sha256 digest;
    bool cached = false;
    bool operator==(const Hashed&) const = default;
};
struct Staged {
    Sha256 digest;
    bool cached = false;
    bool operator==(const Staged&) const = default;
};
struct Stored {
    Sha256 digest;
    bool cached = false;
    bool added = false;  // this pass put a new blob in the store
    bool operator==(const Stored&) const = default;
};
// The file's size, time or serial number moved, or it grew or shrank.
struct Changed {
    bool operator==(const Changed&) const = default;
};
// The file, or a folder on its way, no longer exists.
struct Gone {
    bool operator==(const Gone&) const = default;
};
struct Unreadable {
    IoError error;
    bool operator==(const Unreadable&) const = default;
};
}  // namespace outcome

using Opening = std::variant<outcome::Open, outcome::Changed, outcome::Gone, outcome::Unreadable>;
using PassOutcome = std::variant<outcome::Hashed, outcome::Changed, outcome::Gone, outcome::Unreadable>;
using StageOutcome = std::variant<outcome::Staged, outcome::Changed, outcome::Gone, outcome::Unreadable>;
using StoreOutcome = std::variant<outcome::Stored, outcome::Changed, outcome::Gone, outcome::Unreadable>;

// The I/O error of a stopped read.
IoError cancelled();

// Opens the item's file below the root and checks that it is still the file
// the walk saw; asks the system to bypass its cache for it.
Opening open(const Root& root, const Item& item);

PassOutcome hash_pass_until(const Root& root, const Item& item, const Until& until);
PassOutcome hash_pass(const Root& root, const Item& item);
// The digest of a clutter file, when it could be read; nothing otherwise.
std::optional<Sha256> hash_clutter(const Root& root, const Item& item);

// Copies the file into `writer` while hashing it. The writer is neither
// committed nor dropped: the caller decides. A failed write of the writer is
// the store's error, not an outcome.
std::expected<StageOutcome, tessal_store::snapshots::StoreError> stage_pass(
    const Root& root, const Item& item, tessal_store::snapshots::BlobWriter& writer, const Until& until);

// Puts the file, whose digest a hash pass found, into the store's blobs; when
// a sound blob of that digest is already stored, reads the file once more and
// demands the same digest instead.
StoreOutcome store_pass(const Root& root, const Item& item, const Sha256& expected,
                        const tessal_store::snapshots::SnapshotStore& store);

// The identity check at the end of a read whose bytes became the committed
// blob: `Stored` (with `added` false, for the caller to set) or `Changed`.
StoreOutcome settle(int file, const Item& item, std::uint64_t bytes_read, const Sha256& committed, bool cached);

}  // namespace tessal_card::snapshot::passes
