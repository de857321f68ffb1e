#pragma once
// Where an entry's files lie in the cache folder: in a shard folder named by
// the first two digits of the entry's key. Nothing here touches the disk.
#include <filesystem>
#include <string>
#include <string_view>

namespace tessal_render::audition::layout {

// The key's first two bytes; "00" when it has fewer, or when its third byte
// continues a multi-byte character.
std::string shard_name(std::string_view key);

std::filesystem::path shard_path(const std::filesystem::path& root, std::string_view key);
// root / shard / "<key>.wav"
std::filesystem::path wav_path(const std::filesystem::path& root, std::string_view key);
// root / shard / "<key>.json"
std::filesystem::path record_path(const std::filesystem::path& root, std::string_view key);

// Whether the text is exactly 64 digits or lowercase letters a to f.
bool is_key(std::string_view text);

}  // namespace tessal_render::audition::layout
