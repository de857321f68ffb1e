/*
 * Maps a key to its shard folder and its file paths, and checks that a key is 64 lowercase hex
 * digits. Every path comes from shard_name, so a key's WAV and its record share one shard.
 */
#include "render/audition/layout.hpp"

namespace tessal_render::audition::layout {

std::string shard_name(std::string_view key) {
    if (key.size() < 2) return "00";
    // A third byte of the form 10xxxxxx continues a character, so cutting after two bytes would
    // split that character.
    if (key.size() > 2 && (static_cast<unsigned char>(key[2]) & 0xC0) == 0x80) return "00";
    return std::string(key.substr(0, 2));
}

std::filesystem::path shard_path(const std::filesystem::path& root, std::string_view key) {
    return root / shard_name(key);
}

std::filesystem::path wav_path(const std::filesystem::path& root, std::string_view key) {
    return shard_path(root, key) / (std::string(key) + ".wav");
}

std::filesystem::path record_path(const std::filesystem::path& root, std::string_view key) {
    return shard_path(root, key) / (std::string(key) + ".json");
}

bool is_key(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace tessal_render::audition::layout
