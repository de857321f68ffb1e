#pragma once
// Which attached disks carry a card: every disk or partition whose volume
// the system reports with the card's Volume UUID. The answer comes from the
// disk tool's whole-system listing ("list -plist"), read by a small scanner
// of its own, and from the tool's information query for disks that carry a
// volume without a partition map. A volume of the card's size whose identity
// cannot be told holds the answer back: two volumes with one identity must
// never be confused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::publish::carriers {

// One dictionary of the listing, with the members read from its own keys.
struct Frame {
    std::optional<std::uint64_t> size;      // "Size"
    std::optional<std::string> identifier;  // "DeviceIdentifier", such as disk4s1
    std::optional<std::string> volume_uuid; // "VolumeUUID"
    std::optional<std::string> content;     // "Content"
    bool operator==(const Frame&) const = default;
};

// Why the carriers could not be settled.
struct Unread {
    struct Listing { bool operator==(const Listing&) const = default; };
    struct Gone { bool operator==(const Gone&) const = default; };
    struct Unidentified {
        std::string device;
        bool operator==(const Unidentified&) const = default;
    };
    struct Unreadable { bool operator==(const Unreadable&) const = default; };
    std::variant<Listing, Gone, Unidentified, Unreadable> value;

    // The musician's words.
    std::string words() const;
    bool operator==(const Unread&) const = default;
};

// The device paths of the carriers, in listing order, possibly none.
using Answer = std::expected<std::vector<std::string>, Unread>;

// A device path's Volume UUID as the information query reports it, or none.
using Probe = std::function<std::optional<std::string>(const std::string& device)>;
// One run of the listing: its text, or why there is none.
using ListingRunner = std::function<std::expected<std::string, std::string>()>;

// Up to `attempts` listings (at least one), `pause` apart: the first settled
// answer, or the last doubt seen. `identified` is the device identified as
// the card before an act; none when checking that an ejected card is gone.
Answer carriers_from(const ListingRunner& runner, std::string_view volume_uuid,
                     const std::optional<std::string>& identified, std::uint64_t media_bytes, int attempts,
                     std::chrono::milliseconds pause, const Probe& probe);

// The answer one listing gives.
Answer read_listing(std::string_view listing, std::string_view volume_uuid,
                    const std::optional<std::string>& identified, std::uint64_t media_bytes, const Probe& probe);

// The dictionaries of a listing in the order they close (a disk's slices
// before the disk), and how many disks its "AllDisks" array names (none when
// there is no such array).
struct Scan {
    std::vector<Frame> frames;
    std::optional<std::size_t> all_disks;
};
Scan scan(std::string_view listing);

// A whole disk (diskN) that carries its volume itself: no partition scheme,
// and no slice of it listed.
bool volume_only(const Frame& frame, const std::vector<Frame>& frames);

// "/dev/" + the identifier, unless it begins so already.
std::string device_path(std::string_view identifier);

}  // namespace tessal_card::publish::carriers
