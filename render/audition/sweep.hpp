#pragma once
// The clearing of a cache folder as it is opened: partial files that other
// processes left at least a minute ago, and entry files whose partner is
// missing, are removed; every complete entry is reported with its size and
// the time its record was last touched. Strangers are left alone.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_render::audition::sweep {

struct Found {
    std::uint64_t bytes = 0;  // the record's length plus the WAV file's
    timespec modified{};      // the record's; the epoch when the system gives none
};

// The parts of a partial file's name.
struct PartialName {
    std::string key;
    std::uint32_t pid = 0;
    std::uint64_t counter = 0;
};
// "." key ".wav"|".json" ".tessal-partial-" pid "-" n, or none.
std::optional<PartialName> partial_name(std::string_view name);

// How long another process's partial file, or a WAV file still waiting for
// its record, is left alone.
inline constexpr std::int64_t grace_seconds = 60;

// Never fails: whatever cannot be listed, read or removed is passed over.
std::map<std::string, Found> sweep(const std::filesystem::path& root, dev_t device, std::uint32_t pid, timespec now);

}  // namespace tessal_render::audition::sweep
