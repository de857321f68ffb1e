/*
 * Classifies card paths by comparing them with only ASCII letters case-folded. A path is the
 * settings file when it equals "options.txt". It is a slot file when it is exactly seven
 * characters of the form "mg?.wav", with the middle character's index in `slot_characters` giving
 * the slot. The bookkeeping test looks at the last path component for a "._" prefix and at the
 * first component for the three root folders.
 */
#include "store/returns/card_file.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tessal_store::returns::card_file {

namespace {

// Only A–Z are folded, so other bytes, including non-ASCII ones, must match exactly; this does not
// depend on the locale as `tolower` does.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

CardFile CardFile::of(std::string_view path) {
    if (same_ascii_folded(path, "options.txt")) return {Settings{}};
    // Seven is the length of "mg" plus one character plus ".wav", so longer names and paths with
    // folders cannot be slot files.
    if (path.size() == 7) {
        std::string folded(path);
        std::transform(folded.begin(), folded.end(), folded.begin(), lower);
        // For example, "mgA.wav" folds to 'a', which sits at index 9, giving slot 10; 'x' is not
        // found and falls through to `Other`. A found index is at most 31, so `Slot::of` never
        // returns empty here.
        const std::size_t at = slot_characters.find(folded[2]);
        if (folded.starts_with("mg") && folded.ends_with(".wav") && at != std::string_view::npos)
            return {*Slot::of(static_cast<std::uint8_t>(at + 1))};
    }
    return {Other{}};
}

bool is_macos_bookkeeping(std::string_view path) {
    const std::size_t last_slash = path.rfind('/');
    const std::string_view last = last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
    if (last.size() >= 2 && last.starts_with("._")) return true;
    // Without a slash the whole path is the first component, so ".Trashes" on its own matches.
    const std::string_view first = path.substr(0, std::min(path.find('/'), path.size()));
    static constexpr std::array<std::string_view, 3> folders = {".Trashes", ".fseventsd", ".Spotlight-V100"};
    return std::any_of(folders.begin(), folders.end(),
                       [&](std::string_view folder) { return same_ascii_folded(first, folder); });
}

}  // namespace tessal_store::returns::card_file
