/*
 * Decides which attached devices carry a card by reading the disk tool's plist listing with a
 * small tag scanner. `scan` turns each dictionary into a Frame in the order the dictionaries
 * close. `read_listing` first gives each frame an identity, taken from its VolumeUUID or, for a
 * whole disk with no partitions, from the probe. It then holds the answer back if a FAT-like or
 * volume-only frame of exactly the card's size has no identity, reports the identified device as
 * gone if no frame names it, and otherwise returns every device whose identity equals the card's
 * UUID, ignoring case. `carriers_from` runs the listing repeatedly and keeps a doubt about a
 * volume in preference to listings that could not be read.
 */
#include "card/publish/carriers.hpp"

#include "platform/utf8.hpp"
#include "reel/overload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace tessal_card::publish::carriers {

namespace {

// Removes every leading "/dev/", not just one, so "/dev//dev/disk4" becomes "disk4".
std::string_view stripped(std::string_view identifier) {
    while (identifier.starts_with("/dev/")) identifier.remove_prefix(5);
    return identifier;
}

// Only ASCII letters are changed, so UTF-8 bytes stay as they are; case-insensitive comparison
// here is ASCII-only, which is enough for hex UUIDs and content names.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// An unsigned decimal with at most one leading "+"; none for anything else
// or a value past 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // Only one plus is dropped: "++5" fails on the second '+', and "-5" fails on the '-'.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This keeps value*10+digit within 64 bits. At the last digit of 18446744073709551615,
        // value is 1844674407370955161 and (max-5)/10 equals it, so the number is accepted; a
        // final 6 gives (max-6)/10 = 1844674407370955160, so the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Matches content that contains "FAT" anywhere, ignoring case, or that equals, ignoring case, one
// of two exact names. A longer name that merely starts with one of them does not match.
bool names_fat(const Frame& frame) {
    if (!frame.content) return false;
    const std::string content = upper(*frame.content);
    return content.find("FAT") != std::string::npos || content == "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" ||
           content == "MICROSOFT BASIC DATA";
}

}  // namespace

// One message for each kind of doubt; only Unidentified names the device.
std::string Unread::words() const {
    return std::visit(tessal_reel::Overload{
                          [](const Listing&) -> std::string { return "the attached volumes could not be listed; try again"; },
                          [](const Gone&) -> std::string { return "the card Tessal identified is no longer attached"; },
                          [](const Unidentified& u) {
                              return fmt::format(
                                  "another volume the size of this card ({}) can't be identified; eject it and try again",
                                  u.device);
                          },
                          [](const Unreadable&) -> std::string {
                              return "the card Tessal identified can't be read right now; try again";
                          },
                      },
                      value);
}

std::string device_path(std::string_view identifier) {
    if (identifier.starts_with("/dev/")) return std::string(identifier);
    return fmt::format("/dev/{}", identifier);
}

// Walks the text from tag to tag. The trimmed text between the previous tag and this one is the
// content of the element this tag closes, so values are taken at closing tags. `open` holds the
// dictionaries not yet closed, and `last_key` is the key waiting for its value.
Scan scan(std::string_view text) {
    Scan out;
    std::vector<Frame> open;
    std::optional<std::string> last_key;
    bool in_all_disks = false;
    std::size_t at = 0;
    for (;;) {
        // A '<' with no '>' after it ends the scan, so truncated text just stops, and dictionaries
        // still open are dropped.
        const std::size_t lt = text.find('<', at);
        if (lt == std::string_view::npos) break;
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        const std::string_view between = tessal_platform::utf8::trim(text.substr(at, lt - at));
        const std::string_view tag = tessal_platform::utf8::trim(text.substr(lt + 1, gt - lt - 1));
        at = gt + 1;

        // Opening tags of keys and values, comments and declarations carry nothing; a comment
        // holding "<dict>" is skipped with its tag because its first '>' ends it.
        if (tag == "key" || tag == "string" || tag == "integer" || tag.starts_with('!') || tag.starts_with('?')) {
            continue;
        } else if (tag == "/key") {
            last_key = std::string(between);
        } else if (tag == "dict") {
            // Clearing the key stops a key written before a dictionary from being taken as a
            // member of it.
            open.emplace_back();
            last_key.reset();
        } else if (tag == "/dict") {
            // A stray closing tag with nothing open is ignored. Moving the innermost frame out
            // puts a disk's slices before the disk itself.
            if (!open.empty()) {
                out.frames.push_back(std::move(open.back()));
                open.pop_back();
            }
        } else if (tag == "/string") {
            if (in_all_disks) {
                // Inside the AllDisks array the names are only counted, never attributed to a
                // frame. all_disks is always set before in_all_disks becomes true.
                ++*out.all_disks;
            } else if (!open.empty() && last_key) {
                Frame& frame = open.back();
                // A repeated key overwrites the earlier value, so the last DeviceIdentifier wins.
                if (*last_key == "DeviceIdentifier") frame.identifier = std::string(between);
                else if (*last_key == "VolumeUUID") frame.volume_uuid = std::string(between);
                else if (*last_key == "Content") frame.content = std::string(between);
            }
            last_key.reset();
        } else if (tag == "/integer") {
            // A value that does not parse clears the size instead of keeping an earlier one: "5x"
            // leaves none, "+5" gives 5.
            if (!open.empty() && last_key == "Size") open.back().size = decimal(between);
            last_key.reset();
        } else if (tag == "array") {
            if (last_key == "AllDisks") {
                out.all_disks = 0;
                in_all_disks = true;
            } else {
                last_key.reset();
            }
        } else if (tag == "array/") {
            // A self-closed AllDisks array counts zero disks, which read_listing treats as a
            // listing that could not be read.
            if (last_key == "AllDisks") out.all_disks = 0;
            else last_key.reset();
        } else if (tag == "/array") {
            in_all_disks = false;
            last_key.reset();
        } else {
            // Any other tag, such as <true/> or <plist>, drops the waiting key, so a value after
            // it is not attributed to that key.
            last_key.reset();
        }
    }
    return out;
}

// The identifier, with "/dev/" removed, must be "disk" followed by one or more digits. Its content
// must not end in "_partition_scheme", with missing content allowed. No frame may be a slice of
// it.
bool volume_only(const Frame& frame, const std::vector<Frame>& frames) {
    if (!frame.identifier) return false;
    const std::string_view id = stripped(*frame.identifier);
    if (!id.starts_with("disk") || id.size() == 4 ||
        !std::all_of(id.begin() + 4, id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (frame.content && frame.content->ends_with("_partition_scheme")) return false;
    // The trailing "s" keeps disk40s1 from counting as a slice of disk4, while disk4s2 does count;
    // the frame itself never starts with its own id plus "s".
    const std::string slices = fmt::format("{}s", id);
    return std::none_of(frames.begin(), frames.end(), [&](const Frame& other) {
        return other.identifier && stripped(*other.identifier).starts_with(slices);
    });
}

Answer read_listing(std::string_view listing, std::string_view volume_uuid,
                    const std::optional<std::string>& identified, std::uint64_t media_bytes, const Probe& probe) {
    const Scan scanned = scan(listing);
    // No AllDisks array, or an empty one, counts as an unread listing even when dictionaries were
    // found.
    if (!scanned.all_disks || *scanned.all_disks == 0) return std::unexpected(Unread{Unread::Listing{}});
    const auto& frames = scanned.frames;

    // `identity` runs parallel to `frames`. A VolumeUUID from the listing is preferred, and the
    // probe is asked only about volume-only disks without one, once per such frame, and may answer
    // none.
    std::vector<std::optional<std::string>> identity;
    for (const auto& frame : frames) {
        if (frame.volume_uuid) identity.push_back(frame.volume_uuid);
        else if (frame.identifier && volume_only(frame, frames)) identity.push_back(probe(device_path(*frame.identifier)));
        else identity.emplace_back();
    }

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        // A frame holds the answer back only when it has an identifier, has no identity, and its
        // size equals media_bytes exactly; a missing size never matches. The first such frame in
        // closing order decides.
        if (!frame.identifier || identity[i] || frame.size != media_bytes) continue;
        if (!names_fat(frame) && !volume_only(frame, frames)) continue;
        const std::string device = device_path(*frame.identifier);
        // When the unidentifiable frame is the device identified as the card, the card itself
        // cannot be read; otherwise it is another volume that could be confused with it.
        if (identified && device == *identified) return std::unexpected(Unread{Unread::Unreadable{}});
        return std::unexpected(Unread{Unread::Unidentified{device}});
    }

    // Gone is checked only after the size check, so an unidentifiable volume takes precedence over
    // a missing card.
    if (identified && std::none_of(frames.begin(), frames.end(), [&](const Frame& frame) {
            return frame.identifier && device_path(*frame.identifier) == *identified;
        }))
        return std::unexpected(Unread{Unread::Gone{}});

    // Comparison ignores ASCII case, and the order follows the frames, so a clone listed first
    // comes first; an empty list is a settled answer.
    std::vector<std::string> carriers;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].identifier && identity[i] && same_ignoring_case(*identity[i], volume_uuid))
            carriers.push_back(device_path(*frames[i].identifier));
    return carriers;
}

Answer carriers_from(const ListingRunner& runner, std::string_view volume_uuid,
                     const std::optional<std::string>& identified, std::uint64_t media_bytes, int attempts,
                     std::chrono::milliseconds pause, const Probe& probe) {
    std::optional<Unread> doubt;
    // Zero or negative attempts still run one listing, and the pause comes only between attempts.
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(pause);
        auto listing = runner();
        // A failed run records nothing, so it leaves the current doubt in place.
        if (!listing) continue;
        auto answer = read_listing(*listing, volume_uuid, identified, media_bytes, probe);
        if (answer) return answer;
        // A listing that could not be read never hides a doubt about a volume.
        if (!std::holds_alternative<Unread::Listing>(answer.error().value)) doubt = answer.error();
    }
    // If no listing settled, the last doubt about a volume is returned, or Listing when every
    // failure was of the listing itself.
    return std::unexpected(doubt.value_or(Unread{Unread::Listing{}}));
}

}  // namespace tessal_card::publish::carriers
