#pragma once
// The cache folder's own files: the marker that claims a folder as an
// audition cache, and records written durably through a hidden partial file
// that is published by a hard link, which never replaces a file.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "render/audition/error.hpp"
#include "render/audition/record.hpp"

namespace tessal_render::audition::files {

inline constexpr std::string_view marker_name = ".tessal-audition-cache";
inline constexpr std::string_view marker_bytes = "tessal.audition-cache/1\n";

// Numbers the record partials of this process, from 0.
extern std::atomic<std::uint64_t> PARTIAL;

// Claims `root`: a marker of exactly the right bytes is a claim already made;
// an empty folder gets the marker, flushed to the device. Foreign for any
// other marker, or for a folder that holds anything and no marker.
std::expected<void, CacheError> claim(const std::filesystem::path& root);

// Writes the record's encoding to `path` through a partial in the same
// folder, flushed, then linked to `path`; an existing `path` is
// RecordWrite(AlreadyExists). The partial never stays behind.
std::expected<void, CacheError> write_record(const std::filesystem::path& path, const Record& record);

}  // namespace tessal_render::audition::files
