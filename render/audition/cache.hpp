#pragma once
// The audition cache: rendered previews in a claimed folder on this
// computer's data volume, named by plan digest, verified byte by byte before
// every use, pinned while a session plays them and evicted, least recently
// admitted first, beyond the cache's limits of entries and bytes.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "reel/plan.hpp"
#include "render/audition/entry.hpp"
#include "render/audition/error.hpp"
#include "render/output/cancel.hpp"
#include "render/sources.hpp"

namespace tessal_render::audition::cache {

// The limits the host opens its cache with.
inline constexpr std::uint64_t default_max_bytes = 1'073'741'824;
inline constexpr std::uint64_t default_max_entries = 32;

struct Slot {
    std::uint64_t bytes = 0;  // the WAV file's length plus the record's
    std::uint64_t stamp = 0;  // the clock at its last admission
    bool operator==(const Slot&) const = default;
};

struct State {
    std::map<std::string, Slot> entries;
    std::map<std::string, std::uint64_t> pins;  // only keys held at least once
    std::uint64_t clock = 0;
};

struct Shared {
    std::filesystem::path root;  // canonical
    dev_t device = 0;
    std::uint64_t max_bytes = 0;
    std::uint64_t max_entries = 0;
    std::mutex lock;
    State state;
};

// Keeps one entry from eviction while it lives.
class Pin {
public:
    Pin(std::string key, std::shared_ptr<Shared> shared) : key_(std::move(key)), shared_(std::move(shared)) {}
    Pin(Pin&&) noexcept = default;
    Pin& operator=(Pin&& other) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin();

    const std::string& key() const { return key_; }

private:
    void release();
    std::string key_;
    std::shared_ptr<Shared> shared_;
};

struct Usage {
    std::uint64_t max_bytes = 0;
    std::uint64_t max_entries = 0;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t pinned = 0;
    bool operator==(const Usage&) const = default;
};

// Why an entry on disk must not be played, in the order lookup checks.
enum class Defect : std::uint8_t {
    Unpaired,
    RecordUnreadable,
    PlanMismatch,
    AudioMismatch,
    ProfileMismatch,
    ShapeMismatch,
    ConversionMismatch,
    MachineMismatch,
    LengthMismatch,
    ContentMismatch,
};

namespace lookup {
struct Hit {
    CacheEntry entry;
};
struct Miss {};
struct Unusable {
    Defect defect;
};
}  // namespace lookup
using Lookup = std::variant<lookup::Hit, lookup::Miss, lookup::Unusable>;

enum class Origin : std::uint8_t { rendered, cached };

struct Prepared {
    CacheEntry entry;
    Pin pin;
    Origin origin;
};

// Whether any run of the plan reads a source at another rate than the output's.
bool needs_conversion(const tessal_reel::RenderPlan& plan);

class AuditionCache {
public:
    // Checks, creates, claims and sweeps the folder, counts what it holds and
    // brings it within the limits.
    static std::expected<AuditionCache, CacheError> open(const std::filesystem::path& folder, std::uint64_t max_bytes,
                                                         std::uint64_t max_entries);

    // Finds the plan's entry and proves it the plan's render, or renders it
    // anew; either way admitted with a pin. Only one prepare renders at a time.
    std::expected<Prepared, CacheError> prepare(const tessal_reel::RenderPlan& plan,
                                                sources::SourceProvider& provider,
                                                const output::CancelToken& cancel) const;

    // Reads and verifies the key's entry against the plan; touches nothing.
    Lookup lookup(const std::string& key, const tessal_reel::RenderPlan& plan) const;

    Pin admit(const std::string& key, const CacheEntry& entry) const;
    void enforce() const;
    void discard(const std::string& key) const;
    Usage usage() const;
    // The key's shard folder when it exists; ShardNotFolder when something
    // else stands there.
    std::expected<std::optional<std::filesystem::path>, CacheError> shard(const std::string& key) const;
    // The same, made when missing.
    std::expected<std::filesystem::path, CacheError> shard_for_write(const std::string& key) const;

    const std::filesystem::path& root() const { return shared_->root; }
    // A copy of the index, for inspection.
    State state() const;

private:
    explicit AuditionCache(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tessal_render::audition::cache

namespace tessal_render::audition {
using cache::AuditionCache;
using cache::Pin;
}  // namespace tessal_render::audition
