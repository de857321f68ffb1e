/*
 * Builds the client's view of mounted volumes and keeps the raw volumes of the most recent
 * successful listing. volumes_in_with probes a folder and turns each Volume into a CardVolume
 * through summary, which derives the key, verdict and size in MiB. It then replaces the shared
 * last listing under its mutex. listed later finds a raw Volume there by recomputing each key.
 * write and card_volume_schema describe the same CardVolume shape, and the name tables used by
 * write follow the enum orders declared in the header.
 */
#include "host/protocol/card/volumes.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "platform/sha256.hpp"
#include "reel/overload.hpp"

#include <mutex>

namespace tessal_host::protocol::card {

namespace kit = common::schema_kit;
namespace classify = tessal_card::volume::classify;
namespace probe = tessal_card::volume::probe;
using schema::Generator;
using schema::Json;
using tessal_reel::Overload;

namespace {

// The tag is hashed first, so every key depends on it; changing the tag changes every key a client
// already holds.
constexpr std::string_view key_tag = "tessal.volume.key.v1";

// The last listing: replaced whole by every successful listing, never
// destroyed, so that a job thread may still search it at exit.
struct LastListing {
    std::mutex mutex;
    std::vector<Volume> volumes;
};

LastListing& last_listing() {
    static LastListing* listing = new LastListing();
    return *listing;
}

// "/dev/disk", one digit, then digits and "s" to the end: the identifier is
// the text without "/dev/".
std::optional<std::string_view> device_identifier(std::string_view device) {
    constexpr std::string_view prefix = "/dev/disk";
    // Rejects text not under "/dev/disk" as well as the bare prefix itself, so rest[0] below is
    // always in range.
    if (!device.starts_with(prefix) || device.size() == prefix.size()) return std::nullopt;
    const std::string_view rest = device.substr(prefix.size());
    if (rest[0] < '0' || rest[0] > '9') return std::nullopt;
    for (char c : rest)
        if (!((c >= '0' && c <= '9') || c == 's')) return std::nullopt;
    // Drops the five characters of "/dev/". For "/dev/disk4s1" the rest "4s1" passes both checks
    // and "disk4s1" is returned, while "/dev/diskA" fails the digit check.
    return device.substr(5);
}

CardFilesystem filesystem_of(const classify::Filesystem& filesystem) {
    // FAT32, FAT16 and exFAT each map to their own value; every other alternative falls to other.
    return std::visit(Overload{
                          [](const classify::filesystem::Fat32&) { return CardFilesystem::fat32; },
                          [](const classify::filesystem::Fat16&) { return CardFilesystem::fat16; },
                          [](const classify::filesystem::Exfat&) { return CardFilesystem::exfat; },
                          [](const auto&) { return CardFilesystem::other; },
                      },
                      filesystem);
}

CardRefusalReason reason_of(const classify::Refusal& refusal) {
    // There is one case per refusal alternative and no catch-all, so a new alternative in
    // classify::refusal stops this from compiling until it is mapped.
    return std::visit(Overload{
                          [](const classify::refusal::Exfat&) { return CardRefusalReason::exfat; },
                          [](const classify::refusal::Fat16&) { return CardRefusalReason::fat16; },
                          [](const classify::refusal::FatUnrecognised&) { return CardRefusalReason::fat_unrecognised; },
                          [](const classify::refusal::FixedMedia&) { return CardRefusalReason::fixed_media; },
                          [](const classify::refusal::NotFat&) { return CardRefusalReason::not_fat; },
                      },
                      refusal.reason);
}

// write indexes these arrays by the enums' underlying values, so each array keeps its enum's
// order.
constexpr std::string_view filesystem_names[] = {"fat32", "fat16", "exfat", "other"};
constexpr std::string_view reason_names[] = {"exfat", "fat16", "fat_unrecognised", "fixed_media", "not_fat"};

}  // namespace

namespace volumes_folder {
std::string current() { return "/Volumes"; }
}  // namespace volumes_folder

text::Digest key(const Volume& volume) {
    tessal_platform::Sha256Hasher hasher;
    // A zero byte ends each text field so that shifted boundaries give different input: mount path
    // "ab" with UUID "c" hashes differently from "a" with "bc".
    const char zero = '\0';
    hasher.update(key_tag);
    hasher.update(std::string_view(&zero, 1));
    hasher.update(volume.mount_path);
    hasher.update(std::string_view(&zero, 1));
    hasher.update(volume.uuid);
    hasher.update(std::string_view(&zero, 1));
    std::uint8_t size[8];
    // The size is written most significant byte first: i = 0 takes bits 56 to 63, so a size of
    // 0x0102 is fed as 00 00 00 00 00 00 01 02.
    for (int i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(volume.media_bytes >> (56 - 8 * i));
    hasher.update(std::span<const std::uint8_t>(size, 8));
    return *text::Digest::make(tessal_platform::to_hex(hasher.finish()));
}

std::optional<CardVolume> summary(const Volume& volume) {
    // The bound keeps media_mib within 32 bits, since (2^52 − 1) / 2^20 truncates to 2^32 − 1. A
    // volume skipped here still enters the last listing in volumes_in_with.
    if (volume.media_bytes > largest_summarised_media) return std::nullopt;
    const auto& classification = volume.classification;
    // The verdict starts as supported, with direct publication only for FAT32 mounted through
    // FSKit. A Refusal in the classification's verdict then replaces it, so the filesystem alone
    // never decides support.
    CardVerdict verdict = verdict::Supported{
        std::holds_alternative<classify::filesystem::Fat32>(classification.filesystem) && classification.fskit};
    if (const auto* refusal = std::get_if<classify::Refusal>(&classification.verdict))
        verdict = verdict::Refused{reason_of(*refusal), text::Detail::lossy(refusal->explanation())};
    std::optional<text::Detail> identifier;
    // Only a device path of the accepted shape gives an identifier; otherwise the member stays
    // empty and write omits it.
    if (auto id = device_identifier(volume.device)) identifier = text::Detail::lossy(*id);
    // media_mib truncates to whole MiB: 32,010,928,128 bytes is exactly 30,528 MiB, and one byte
    // less gives 30,527.
    return CardVolume{key(volume),
                      text::Detail::lossy(volume.label),
                      std::move(identifier),
                      filesystem_of(classification.filesystem),
                      classification.fskit,
                      volume.removable,
                      volume.read_only,
                      static_cast<std::uint32_t>(volume.media_bytes / (1024 * 1024)),
                      std::move(verdict)};
}

std::expected<std::vector<CardVolume>, Refusal> volumes_in_with(
    const std::string& folder, std::chrono::milliseconds budget,
    const tessal_card::volume::diskutil::DiskInfoFn& disk_info) {
    auto volumes = probe::list_with(folder, budget, disk_info);
    // A failed probe returns before the lock is taken, so the previous last listing stays
    // searchable.
    if (!volumes) return std::unexpected(Refusal{Unavailable{}});
    std::vector<CardVolume> summaries;
    for (const auto& volume : *volumes) {
        // The cap counts summaries, not probed volumes. Volumes that summary drops take no place,
        // and every probed volume still goes into the last listing, including those past the cap.
        if (summaries.size() == probe::most_volumes) break;
        if (auto s = summary(volume)) summaries.push_back(std::move(*s));
    }
    // Summaries are built before locking, so the lock is held only while the new vector replaces
    // the old one.
    auto& last = last_listing();
    std::lock_guard lock(last.mutex);
    last.volumes = std::move(*volumes);
    return summaries;
}

std::expected<std::vector<CardVolume>, Refusal> volumes_in(const std::string& folder) {
    // This is the production disk tool at probe::disk_tool(), called with whatever timeout the
    // probe passes for each call.
    return volumes_in_with(folder, probe::listing_budget,
                           [](const std::string& path, std::chrono::milliseconds timeout) {
                               return tessal_card::volume::diskutil::disk_info_with(probe::disk_tool(), path, timeout);
                           });
}

std::optional<Volume> listed(std::string_view wanted) {
    auto& last = last_listing();
    // Each stored volume's key is recomputed on every lookup. A match is returned as a copy, so
    // the caller keeps it after the lock is released and after a later listing replaces the
    // vector.
    std::lock_guard lock(last.mutex);
    for (const auto& volume : last.volumes)
        if (key(volume).str() == wanted) return volume;
    return std::nullopt;
}

void write(tessal_platform::json::Writer& w, const CardVolume& v) {
    w.begin_object();
    w.member_string("key", v.key.str());
    w.member_string("label", v.label.str());
    // An absent identifier is left out, matching the schema that makes device_identifier optional.
    if (v.device_identifier) w.member_string("device_identifier", v.device_identifier->str());
    w.member_string("filesystem", filesystem_names[static_cast<std::size_t>(v.filesystem)]);
    w.member_bool("fskit", v.fskit);
    w.member_bool("removable", v.removable);
    w.member_bool("read_only", v.read_only);
    w.member("media_mib", v.media_mib);
    // The verdict is a nested object tagged by status: supported carries only direct_publication,
    // and refused carries reason and explanation.
    w.key("verdict");
    w.begin_object();
    std::visit(Overload{
                   [&](const verdict::Supported& s) {
                       w.member_string("status", "supported");
                       w.member_bool("direct_publication", s.direct_publication);
                   },
                   [&](const verdict::Refused& r) {
                       w.member_string("status", "refused");
                       w.member_string("reason", reason_names[static_cast<std::size_t>(r.reason)]);
                       w.member_string("explanation", r.explanation.str());
                   },
               },
               v.verdict);
    w.end_object();
    w.end_object();
}

namespace {

Json filesystem_schema(Generator& gen) {
    // The words follow CardFilesystem and filesystem_names, so index 3 is other in the schema, the
    // enum and the writer alike.
    return gen.ref("CardFilesystem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("fat32", "FAT32."),
                kit::word("fat16", "FAT16."),
                kit::word("exfat", "exFAT."),
                kit::word("other", "Any other file system, or a FAT variant Tessal has not measured."),
            },
            "A volume's file system.");
    });
}

Json refusal_reason_schema(Generator& gen) {
    // The words follow CardRefusalReason and reason_names, in the same order write uses.
    return gen.ref("CardRefusalReason", [](Generator&) {
        return schema::one_of(
            {
                kit::word("exfat", "exFAT."),
                kit::word("fat16", "FAT16."),
                kit::word("fat_unrecognised", "A FAT variant Tessal has not measured."),
                kit::word("fixed_media", "A FAT32 volume on fixed media, such as a hard drive: not a card."),
                kit::word("not_fat", "Not a FAT volume."),
            },
            "Why Tessal does not work with a volume.");
    });
}

Json verdict_schema(Generator& gen) {
    // The refused branch builds its reason schema with the Generator passed to this builder, so
    // the nested definition is registered in the same document.
    return gen.ref("CardVerdict", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("status", "supported",
                                {kit::flag("direct_publication",
                                           "Whether direct publication is in scope (FAT32 served by FSKit, ADR 0002 "
                                           "step 0).")},
                                "A FAT32 volume: Tessal may inspect it."),
                schema::variant("status", "refused",
                                {kit::named("reason", refusal_reason_schema(g), "Which refusal."),
                                 kit::named("explanation", text::ref<text::Detail>(g),
                                            "A plain-language explanation for the musician.")},
                                "Tessal will not work with it."),
            },
            "Whether Tessal works with a volume.");
    });
}

}  // namespace

Json card_volume_schema(Generator& gen) {
    return gen.ref("CardVolume", [](Generator& g) {
        // One Detail reference serves both label and device_identifier.
        const Json detail = text::ref<text::Detail>(g);
        Json object = schema::object({
            kit::named("key", text::ref<text::Digest>(g),
                       "An opaque name for this volume: the SHA-256 of its mount path, UUID and media size. A\n"
                       "different card in the same place gets a different key."),
            kit::named("label", detail, "The volume's label with anything outside printable ASCII shown as `?`."),
            kit::named("device_identifier", detail, "The macOS disk identifier, such as `disk4s1`, without a path."),
            kit::named("filesystem", filesystem_schema(g), "The file system."),
            kit::flag("fskit", "Whether macOS mounted it through FSKit (`MNT_EXT_FSKIT`)."),
            kit::flag("removable",
                      "Whether the media is removable (a card or stick), in an internal slot or an external reader."),
            kit::flag("read_only", "Whether the mount is read-only."),
            kit::u32("media_mib", "The size of the volume's media in whole MiB."),
            kit::named("verdict", verdict_schema(g), "Whether Tessal works with it, and if not, why."),
        });
        // kit::optional drops device_identifier from the required members; the others stay
        // required in their declared order, as the schema test checks.
        return schema::described(kit::optional(std::move(object), {"device_identifier"}),
                                 "One mounted volume as the renderer sees it. It carries no path.");
    });
}

}  // namespace tessal_host::protocol::card
