// The cache's index in memory: admission, pins, eviction, discarding, usage
// and the shard folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "render/audition/cache.hpp"
#include "render/audition/layout.hpp"

namespace tessal_render::audition::cache {

namespace {

// Unlinks both of the entry's files and ignores failures, so an entry with only one file is still
// removed as far as it exists.
void remove_entry_files(const std::filesystem::path& root, const std::string& key) {
    ::unlink(layout::record_path(root, key).c_str());
    ::unlink(layout::wav_path(root, key).c_str());
}

}  // namespace

// Releases this pin's own hold before taking over the other's key and cache, so moving onto a live
// pin loses no count. The moved-from pin is left without a cache, so its release does nothing.
Pin& Pin::operator=(Pin&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Pin::~Pin() { release(); }

void Pin::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->lock);
        auto& pins = shared_->state.pins;
        if (auto it = pins.find(key_); it != pins.end()) {
            // When the count reaches zero the key leaves pins, so a key's presence in pins is what
            // eviction treats as pinned.
            if (it->second > 0) --it->second;
            if (it->second == 0) pins.erase(it);
        }
    }
    shared_.reset();
}

Pin AuditionCache::admit(const std::string& key, const CacheEntry& entry) const {
    // The record's time is the entry's place in the order of use, also for
    // the next host that opens this folder.
    if (auto fd = tessal_platform::open_file(layout::record_path(shared_->root, key), O_WRONLY)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(fd->get(), times);
    }
    // An entry's size is its recorded WAV length plus its record's encoded length.
    const std::uint64_t bytes = entry.record.file_bytes + entry.record.encode().size();
    std::lock_guard lock(shared_->lock);
    auto& state = shared_->state;
    ++state.clock;
    // Re-admitting a key overwrites its slot with a fresh stamp, which moves it to the back of the
    // eviction order.
    state.entries[key] = Slot{bytes, state.clock};
    ++state.pins[key];
    return Pin(key, shared_);
}

void AuditionCache::enforce() const {
    std::lock_guard lock(shared_->lock);
    auto& state = shared_->state;
    for (;;) {
        std::uint64_t total = 0;
        for (const auto& [key, slot] : state.entries) total += slot.bytes;
        // Each round evicts the unpinned entry with the lowest stamp and then recomputes the
        // totals. For example, with max_entries 2 and three unpinned entries stamped 1, 2 and 3,
        // the entry stamped 1 goes.
        if (state.entries.size() <= shared_->max_entries && total <= shared_->max_bytes) return;
        const std::string* victim = nullptr;
        std::uint64_t oldest = 0;
        for (const auto& [key, slot] : state.entries) {
            if (state.pins.contains(key)) continue;
            if (!victim || slot.stamp < oldest) {
                victim = &key;
                oldest = slot.stamp;
            }
        }
        // When only pinned entries remain, the limits can stay exceeded, because eviction stops
        // rather than touch them.
        if (!victim) return;
        const std::string key = *victim;
        // Files are unlinked only when the shard is a real folder on the cache's device. The index
        // entry is erased either way.
        if (auto folder = shard(key); folder && *folder) remove_entry_files(shared_->root, key);
        state.entries.erase(key);
    }
}

void AuditionCache::discard(const std::string& key) const {
    remove_entry_files(shared_->root, key);
    std::lock_guard lock(shared_->lock);
    shared_->state.entries.erase(key);
}

Usage AuditionCache::usage() const {
    std::lock_guard lock(shared_->lock);
    Usage u{shared_->max_bytes, shared_->max_entries, shared_->state.entries.size(), 0, shared_->state.pins.size()};
    for (const auto& [key, slot] : shared_->state.entries) u.bytes += slot.bytes;
    return u;
}

State AuditionCache::state() const {
    std::lock_guard lock(shared_->lock);
    return shared_->state;
}

std::expected<std::optional<std::filesystem::path>, CacheError> AuditionCache::shard(const std::string& key) const {
    auto path = layout::shard_path(shared_->root, key);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::filesystem::path>();
        return std::unexpected(files::io_error({errno}));
    }
    // lstat does not follow links, so a link, or a folder on another device, is refused like any
    // non-folder.
    if (S_ISDIR(st.st_mode) && st.st_dev == shared_->device) return std::optional(std::move(path));
    return std::unexpected(cache_error::ShardNotFolder{});
}

std::expected<std::filesystem::path, CacheError> AuditionCache::shard_for_write(const std::string& key) const {
    auto found = shard(key);
    if (!found) return std::unexpected(found.error());
    if (*found) return **found;
    // EEXIST means another thread or process made the shard first. The second check then decides
    // what stands there.
    if (::mkdir(layout::shard_path(shared_->root, key).c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(files::io_error({errno}));
    auto again = shard(key);
    if (!again) return std::unexpected(again.error());
    if (!*again) return std::unexpected(cache_error::ShardNotFolder{});
    return **again;
}

}  // namespace tessal_render::audition::cache
