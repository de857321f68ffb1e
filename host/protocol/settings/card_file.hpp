#pragma once
// The settings memory: the host keeps no settings file of its own, it gives
// the one it learned last, read from a card (`settings.read_card`) or taken
// from a snapshot of a card stored on this Mac.
//
// Three slots, each filled apart:
// - last learned: set by a successful card read and by `remember_snapshot`
//   (the write domain's and the capture job's snapshots); each replaces the
//   other;
// - card read last: one pair of a volume key and the file read from that
//   card, replaced by the next successful read of any card;
// - fallback: the newest complete stored snapshot, computed once per process
//   on the first need, even when it finds nothing, and consulted only while
//   the last-learned slot is empty.
// Copies are taken under a slot's lock and used after it is released; no lock
// is held while a file is read or the store is walked.
#include "host/protocol/settings/wire_open.hpp"
#include "host/text.hpp"
#include "platform/sys_error.hpp"
#include "store/snapshots/manifest.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tessal_host::protocol::settings::card_file {

// A settings file is held as at most its first 65,537 bytes: one more than
// the engine accepts, so a larger file still reads as too large.
inline constexpr std::size_t most_held_bytes = 65'537;

// Where a learned file came from.
struct CardOrigin {
    text::Detail card;                     // the card's label, made safe
    std::optional<text::Digest> snapshot;  // absent: read from the card itself
    std::uint32_t time = 0;                // seconds since 1970: read, or snapshot taken

    // The origin of a file taken from a stored snapshot; a time past 32 bits
    // of seconds is 4294967295.
    static CardOrigin of_snapshot(std::string_view label, const tessal_store::snapshots::Sha256& id,
                                  std::uint64_t taken_at_unix_ms);
    // `card`, or `snapshot` when it has one.
    wire::FileOrigin wire() const;
    bool operator==(const CardOrigin&) const = default;
};

// One learned settings file; no bytes when the card or snapshot holds no
// `options.txt`.
struct Learned {
    CardOrigin origin;
    std::optional<std::string> bytes;  // at most most_held_bytes
    bool operator==(const Learned&) const = default;
};

// The first `most_held_bytes` of a file's bytes.
std::string held(std::string bytes);

class Memory {
public:
    using Fallback = std::function<std::optional<Learned>()>;
    // `fallback` runs at most once, on the first need; the process memory
    // passes `newest`.
    explicit Memory(Fallback fallback) : fallback_fn_(std::move(fallback)) {}
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    std::optional<Learned> last_learned() const;
    // The file of the card read last when `volume` is its key, byte for byte.
    std::optional<Learned> card_read_last(std::string_view volume) const;
    // The fallback, computing it on the first call.
    std::optional<Learned> fallback();

    // A successful card read: the card pair first, then the last-learned slot.
    void learn_from_card(const text::Digest& volume, const Learned& learned);
    // A snapshot remembered: the last-learned slot alone.
    void learn(const Learned& learned);

private:
    mutable std::mutex last_mutex_;
    std::optional<Learned> last_;
    mutable std::mutex card_mutex_;
    std::optional<std::pair<text::Digest, Learned>> card_;
    std::once_flag fallback_once_;
    std::optional<Learned> fallback_;
    Fallback fallback_fn_;
};

namespace process {
// The memory of the process, made on first use and never destroyed.
Memory& MEMORY();
}  // namespace process

// What a snapshot says about the card's `options.txt`.
namespace snapshot_file {
struct File {
    std::string bytes;  // whole, checked against the snapshot's digest
};
struct NoFile {};      // the card held none
struct CannotTell {};  // partial without it, or its stored bytes unreadable or altered
}  // namespace snapshot_file
using SnapshotFile = std::variant<snapshot_file::File, snapshot_file::NoFile, snapshot_file::CannotTell>;

// Looks for the first entry named `options.txt` in any letter case at the
// card's root, and reads its blob from the store folder. Changes nothing.
SnapshotFile in_snapshot(const tessal_store::snapshots::Manifest& manifest, const std::filesystem::path& store_folder);

// Makes a snapshot just stored and loaded back the last learned file, unless
// it cannot tell about `options.txt`. Called from job threads.
void remember_snapshot(std::string_view card_label, const tessal_store::snapshots::Sha256& id,
                       const tessal_store::snapshots::Manifest& manifest, const std::filesystem::path& store_folder);
void remember_snapshot(Memory& memory, std::string_view card_label, const tessal_store::snapshots::Sha256& id,
                       const tessal_store::snapshots::Manifest& manifest, const std::filesystem::path& store_folder);

// The newest complete snapshot of the store at TESSAL_SNAPSHOT_STORE (equal
// times: the smaller identifier), as a learned file; none when there is no
// store, no complete snapshot, or the newest cannot tell about `options.txt`.
std::optional<Learned> newest();
std::optional<Learned> newest_in(const tessal_store::snapshots::SnapshotStore& store);

// Reads an open file to its end, but no more than `limit` bytes.
std::expected<std::string, tessal_platform::SysError> read_at_most(int fd, std::size_t limit);

}  // namespace tessal_host::protocol::settings::card_file
