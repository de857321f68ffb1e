#pragma once
// A verified cache entry as the cache hands it out.
#include <filesystem>

#include "render/audition/record.hpp"

namespace tessal_render::audition::entry {

struct CacheEntry {
    Record record;
    std::filesystem::path wav;  // the entry's WAV file
    bool operator==(const CacheEntry&) const = default;
};

}  // namespace tessal_render::audition::entry

namespace tessal_render::audition {
using entry::CacheEntry;
}  // namespace tessal_render::audition
