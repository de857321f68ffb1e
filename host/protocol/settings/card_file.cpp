/*
 * Implements the settings memory and what feeds it. in_snapshot finds the first root entry named
 * options.txt in a snapshot manifest, reads its blob from the store and checks it against the
 * manifest's SHA-256. remember_snapshot turns any answer but CannotTell into a Learned for the
 * last-learned slot, and newest_in does the same for the newest complete snapshot, which the
 * process memory uses as its fallback. Each Memory slot has its own mutex and the fallback its own
 * once_flag, so the two mutexes are never held together.
 */
#include "host/protocol/settings/card_file.hpp"

#include "host/protocol/returns/store.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tessal_host::protocol::settings::card_file {

namespace snapshots = tessal_store::snapshots;
namespace entry = snapshots::manifest::entry;

namespace {

constexpr std::string_view settings_name = "options.txt";

// Lowers only ASCII A–Z in path, which is enough because settings_name is all lower case. The
// length check comes first, so "OPTIONS.TXT" matches but "options.txt.bak" and "mg/options.txt" do
// not.
bool names_settings_file(std::string_view path) {
    if (path.size() != settings_name.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != settings_name[i]) return false;
    }
    return true;
}

// The origin's time comes from the manifest. Bytes are set only for a File answer and are cut by
// held, so NoFile yields a Learned with no bytes.
Learned learned_from(const snapshots::Manifest& manifest, std::string_view label, const snapshots::Sha256& id,
                     SnapshotFile file) {
    Learned learned{CardOrigin::of_snapshot(label, id, manifest.taken_at_unix_ms), std::nullopt};
    if (auto* f = std::get_if<snapshot_file::File>(&file)) learned.bytes = held(std::move(f->bytes));
    return learned;
}

}  // namespace

CardOrigin CardOrigin::of_snapshot(std::string_view label, const snapshots::Sha256& id,
                                   std::uint64_t taken_at_unix_ms) {
    // 2^32 seconds in milliseconds; below it, dividing by 1000 fits in 32 bits. 1,700,000,123,999
    // ms gives 1,700,000,123 s, while 4,294,967,296,000 ms and above clamp to 4,294,967,295.
    constexpr std::uint64_t past_32_bits = 4'294'967'296'000;
    const std::uint32_t time =
        taken_at_unix_ms < past_32_bits ? static_cast<std::uint32_t>(taken_at_unix_ms / 1000) : 4'294'967'295u;
    return CardOrigin{text::Detail::lossy(label), text::Digest::make(id.to_hex()), time};
}

wire::FileOrigin CardOrigin::wire() const {
    if (snapshot) return wire::file_origin::Snapshot{card, *snapshot, time};
    return wire::file_origin::Card{card, time};
}

// Only a longer string is cut: a 70,000-byte file keeps 65,537 bytes, and shrink_to_fit gives back
// the spare capacity.
std::string held(std::string bytes) {
    if (bytes.size() > most_held_bytes) {
        bytes.resize(most_held_bytes);
        bytes.shrink_to_fit();
    }
    return bytes;
}

std::optional<Learned> Memory::last_learned() const {
    std::lock_guard lock(last_mutex_);
    return last_;
}

std::optional<Learned> Memory::card_read_last(std::string_view volume) const {
    std::lock_guard lock(card_mutex_);
    if (card_ && card_->first.str() == volume) return card_->second;
    return std::nullopt;
}

// std::call_once runs fallback_fn_ for one caller and blocks the others until it ends. The catch
// matters because an exception escaping call_once would leave the flag unset, and the next caller
// would run the fallback again. fallback_ is read without a lock because it is written only inside
// call_once, which orders that write before every return here.
std::optional<Learned> Memory::fallback() {
    std::call_once(fallback_once_, [this] {
        // Whatever goes wrong, the fallback is computed once: empty.
        try {
            fallback_ = fallback_fn_();
        } catch (...) {
            fallback_.reset();
        }
    });
    return fallback_;
}

// Each slot is set under its own lock, released before the next is taken, so no lock order has to
// be kept.
void Memory::learn_from_card(const text::Digest& volume, const Learned& learned) {
    {
        std::lock_guard lock(card_mutex_);
        card_.emplace(volume, learned);
    }
    learn(learned);
}

void Memory::learn(const Learned& learned) {
    std::lock_guard lock(last_mutex_);
    last_ = learned;
}

namespace process {
// A function-local static is initialized once, even when first reached from several threads. It is
// never deleted, so it stays usable during static destruction. newest runs only when the fallback
// is first needed.
Memory& MEMORY() {
    static Memory* memory = new Memory([] { return newest(); });
    return *memory;
}
}  // namespace process

// Grows the string by at most 64 KiB at a time, reads into the new tail and trims it back to what
// read returned, so short reads just loop. EINTR retries the same chunk, and a zero read ends it.
// For a 100,000-byte file and no practical limit, the reads return 65,536, then 34,464, then 0.
std::expected<std::string, tessal_platform::SysError> read_at_most(int fd, std::size_t limit) {
    std::string bytes;
    constexpr std::size_t chunk = 65'536;
    while (bytes.size() < limit) {
        const std::size_t at = bytes.size();
        const std::size_t want = std::min(chunk, limit - at);
        bytes.resize(at + want);
        const ssize_t n = ::read(fd, bytes.data() + at, want);
        if (n < 0) {
            bytes.resize(at);
            if (errno == EINTR) continue;
            return std::unexpected(tessal_platform::SysError{errno});
        }
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    return bytes;
}

// Only the first matching entry decides, and one that is not a file, such as a folder, means
// NoFile. With no match, a complete manifest means the card held none, while a partial one may
// have left it out. The whole blob is read so its digest can be checked.
SnapshotFile in_snapshot(const snapshots::Manifest& manifest, const std::filesystem::path& store_folder) {
    for (const auto& e : manifest.entries) {
        if (!names_settings_file(snapshots::manifest::path_of(e))) continue;
        const auto* file = std::get_if<entry::File>(&e);
        if (!file) return snapshot_file::NoFile{};
        auto fd = tessal_platform::open_file(snapshots::blobs::path_under(store_folder, file->sha256), O_RDONLY);
        if (!fd) return snapshot_file::CannotTell{};
        auto bytes = read_at_most(fd->get(), std::numeric_limits<std::size_t>::max());
        if (!bytes || snapshots::Sha256::of(*bytes) != file->sha256) return snapshot_file::CannotTell{};
        return snapshot_file::File{std::move(*bytes)};
    }
    if (std::holds_alternative<snapshots::manifest::Complete>(manifest.completion)) return snapshot_file::NoFile{};
    return snapshot_file::CannotTell{};
}

// NoFile still replaces the last-learned slot, with a Learned without bytes; only CannotTell
// leaves it as it was.
void remember_snapshot(Memory& memory, std::string_view card_label, const snapshots::Sha256& id,
                       const snapshots::Manifest& manifest, const std::filesystem::path& store_folder) {
    SnapshotFile file = in_snapshot(manifest, store_folder);
    if (std::holds_alternative<snapshot_file::CannotTell>(file)) return;
    memory.learn(learned_from(manifest, card_label, id, std::move(file)));
}

void remember_snapshot(std::string_view card_label, const snapshots::Sha256& id, const snapshots::Manifest& manifest,
                       const std::filesystem::path& store_folder) {
    remember_snapshot(process::MEMORY(), card_label, id, manifest, store_folder);
}

// Skips manifests that fail to load or are not complete, and keeps one only when its
// taken_at_unix_ms is strictly later. Only the chosen snapshot is read: if it cannot tell, the
// result is empty rather than an older snapshot.
std::optional<Learned> newest_in(const snapshots::SnapshotStore& store) {
    auto ids = store.list();
    if (!ids) return std::nullopt;
    std::optional<std::pair<snapshots::ManifestId, snapshots::Manifest>> kept;
    for (const auto& id : *ids) {
        auto manifest = store.load(id);
        if (!manifest || !std::holds_alternative<snapshots::manifest::Complete>(manifest->completion)) continue;
        // Ascending identifiers: among equal times the first one kept stays.
        if (!kept || manifest->taken_at_unix_ms > kept->second.taken_at_unix_ms) kept.emplace(id, std::move(*manifest));
    }
    if (!kept) return std::nullopt;
    SnapshotFile file = in_snapshot(kept->second, store.root);
    if (std::holds_alternative<snapshot_file::CannotTell>(file)) return std::nullopt;
    return learned_from(kept->second, kept->second.volume.label, kept->first, std::move(file));
}

std::optional<Learned> newest() {
    auto store = returns::store::open();
    if (!store) return std::nullopt;
    return newest_in(*store);
}

}  // namespace tessal_host::protocol::settings::card_file
