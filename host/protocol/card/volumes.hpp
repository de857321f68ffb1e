#pragma once
// The mounted volumes as the client sees them: the listing of `card.volumes`
// with each volume's summary and verdict, the volume key by which the client
// names a card in every later request, and the last listing, in which a key
// finds its volume again.
#include "card/volume/probe.hpp"
#include "host/protocol/frames.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::card {

using tessal_card::volume::probe::Volume;

enum class CardFilesystem : std::uint8_t { fat32, fat16, exfat, other };
enum class CardRefusalReason : std::uint8_t { exfat, fat16, fat_unrecognised, fixed_media, not_fat };

namespace verdict {
struct Supported {
    bool direct_publication = false;  // FAT32 served in user space
    bool operator==(const Supported&) const = default;
};
struct Refused {
    CardRefusalReason reason;
    text::Detail explanation;
    bool operator==(const Refused&) const = default;
};
}  // namespace verdict
using CardVerdict = std::variant<verdict::Supported, verdict::Refused>;

// One mounted volume as the client sees it; it carries no path.
struct CardVolume {
    text::Digest key;
    text::Detail label;
    std::optional<text::Detail> device_identifier;
    CardFilesystem filesystem = CardFilesystem::other;
    bool fskit = false;
    bool removable = false;
    bool read_only = false;
    std::uint32_t media_mib = 0;
    CardVerdict verdict;
    bool operator==(const CardVolume&) const = default;
};

inline constexpr std::uint64_t largest_summarised_media = (std::uint64_t{1} << 52) - 1;

namespace volumes_folder {
// Where volumes are mounted: "/Volumes".
std::string current();
}  // namespace volumes_folder

// The SHA-256 of the tag "tessal.volume.key.v1", the mount path, the UUID and
// the media size (each text ended by a zero byte, the size as 8 bytes,
// most significant first), as 64 lowercase hexadecimal digits.
text::Digest key(const Volume& volume);

// The volume's summary; none for media of 2^52 bytes or more.
std::optional<CardVolume> summary(const Volume& volume);

// Lists the volumes in `folder` (20 seconds in all), replaces the last listing
// with them and answers their summaries; `unavailable` when the listing
// fails, the last listing then kept as it was.
std::expected<std::vector<CardVolume>, Refusal> volumes_in(const std::string& folder);
// The same with another disk tool: a seam for tests.
std::expected<std::vector<CardVolume>, Refusal> volumes_in_with(
    const std::string& folder, std::chrono::milliseconds budget,
    const tessal_card::volume::diskutil::DiskInfoFn& disk_info);

// A copy of the volume of the last listing whose key is `key`, if any.
std::optional<Volume> listed(std::string_view key);

void write(tessal_platform::json::Writer& w, const CardVolume& v);
schema::Json card_volume_schema(schema::Generator& gen);

}  // namespace tessal_host::protocol::card
