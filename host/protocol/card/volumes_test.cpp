// Summaries, keys and the written form of `card.volumes`.
#include "host/protocol/card/result.hpp"

#include "host/contract.hpp"
#include "platform/sha256.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace card_volumes_test {

using namespace tessal_host::protocol::card;
using namespace tessal_host;
namespace reel = tessal_host::protocol::reel;
namespace classify = tessal_card::volume::classify;

namespace {

// Builds a removable FAT32 volume whose classification carries the fskit flag. Media defaults to
// 64 shifted left by 20 bits, which later tests expect to appear as media_mib 64.
Volume card(std::uint64_t media = 64u << 20) {
    Volume v;
    v.mount_path = "/Volumes/MGCARD";
    v.label = "MGCARD";
    v.device = "/dev/disk4s1";
    v.uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    v.media_bytes = media;
    v.type_name = "msdos";
    v.classification = classify::classify("msdos", 2, classify::fskit_flag);
    v.removable = true;
    return v;
}

// Encodes one summary on its own so a test can search the written JSON for a field.
std::string encode_one(const CardVolume& v) {
    std::string out;
    tessal_platform::json::Writer w(out);
    write(w, v);
    return out;
}

}  // namespace

// The key is the SHA-256 hex of the tag, mount path, UUID and size, joined by NUL bytes. The size
// goes in as eight bytes, most significant first, as 0x0102030405060708 turning into the bytes 01
// to 08 shows.
TEST(VolumeKey, FromTheTagPathUuidAndSize) {
    Volume v = card(0x0102030405060708ULL);
    std::string bytes = std::string("tessal.volume.key.v1") + '\0' + "/Volumes/MGCARD" + '\0' +
                        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" + '\0' + "\x01\x02\x03\x04\x05\x06\x07\x08";
    EXPECT_EQ(key(v).str(), tessal_platform::sha256_hex(bytes));

    // Changing the mount path or the UUID must change the key. Label and device are left out of
    // it, so a relabelled card on another device node keeps its key.
    Volume elsewhere = v;
    elsewhere.mount_path = "/Volumes/MGCARD 1";
    Volume other_card = v;
    other_card.uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F0";
    Volume relabelled = v;
    relabelled.label = "OTHER";
    relabelled.device = "/dev/disk9s1";
    EXPECT_NE(key(elsewhere), key(v));
    EXPECT_NE(key(other_card), key(v));
    EXPECT_EQ(key(relabelled), key(v));
}

// An identifier comes only from "/dev/disk" followed by digits, optionally followed by groups of
// "s" and digits, and is taken without the "/dev/" prefix. Raw nodes, trailing letters, missing
// digits, a bare name and the empty string give none.
TEST(VolumeSummary, DeviceIdentifiers) {
    const std::pair<const char*, std::optional<std::string>> devices[] = {
        {"/dev/disk4s1", "disk4s1"}, {"/dev/disk12", "disk12"},  {"/dev/disk4s12s3", "disk4s12s3"},
        {"/dev/disk", std::nullopt}, {"/dev/diskX1", std::nullopt}, {"/dev/rdisk4s1", std::nullopt},
        {"/dev/disk4s1a", std::nullopt}, {"disk4s1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [device, want] : devices) {
        Volume v = card();
        v.device = device;
        const auto s = summary(v);
        ASSERT_TRUE(s);
        if (want) {
            ASSERT_TRUE(s->device_identifier) << device;
            EXPECT_EQ(s->device_identifier->str(), *want);
        } else {
            // An absent identifier is left out of the written object entirely rather than written
            // as null.
            EXPECT_FALSE(s->device_identifier) << device;
            EXPECT_EQ(encode_one(*s).find("device_identifier"), std::string::npos);
        }
    }
}

TEST(VolumeSummary, LabelsAndMediaSizes) {
    Volume v = card();
    // The two-byte non-ASCII sequence comes out as a single '?', and a label longer than 256 bytes
    // is cut to 256.
    v.label = "M\xC3\xA4rz!";
    EXPECT_EQ(summary(v)->label.str(), "M?rz!");
    v.label = std::string(300, 'x');
    EXPECT_EQ(summary(v)->label.str(), std::string(256, 'x'));

    // Media size is counted in whole mebibytes, rounded down: 1048575 bytes gives 0 and 1048576
    // gives 1. 2^52 minus 1 bytes gives 4294967295, the largest 32-bit value. 2^52 bytes would
    // need 2^32 MiB, so no summary is made at all.
    const std::pair<std::uint64_t, std::optional<std::uint32_t>> sizes[] = {
        {1048575, 0u},
        {1048576, 1u},
        {4503599627370495ULL, 4294967295u},
        {4503599627370496ULL, std::nullopt},
        {~0ULL, std::nullopt},
    };
    for (const auto& [bytes, mib] : sizes) {
        const auto s = summary(card(bytes));
        if (mib) {
            ASSERT_TRUE(s) << bytes;
            EXPECT_EQ(s->media_mib, *mib);
        } else {
            EXPECT_FALSE(s) << bytes;
        }
    }
}

// Each case gives the type name, subtype and extended flag fed to classify, the removable flag,
// and the filesystem and verdict expected back. A nonzero extended value is expected to report
// fskit, and for a supported FAT32 volume also direct publication.
TEST(VolumeSummary, FilesystemsAndVerdicts) {
    struct Case { std::string type; std::uint32_t subtype, extended; bool removable; CardFilesystem fs; CardVerdict verdict; };
    auto refused = [](CardRefusalReason reason, classify::Refusal r) {
        return CardVerdict{verdict::Refused{reason, text::Detail::lossy(r.explanation())}};
    };
    const Case cases[] = {
        {"msdos", 2, 2, true, CardFilesystem::fat32, verdict::Supported{true}},
        {"msdos", 2, 0, true, CardFilesystem::fat32, verdict::Supported{false}},
        {"msdos", 2, 2, false, CardFilesystem::fat32,
         refused(CardRefusalReason::fixed_media, {classify::refusal::FixedMedia{}})},
        {"exfat", 0, 2, false, CardFilesystem::exfat,
         refused(CardRefusalReason::fixed_media, {classify::refusal::FixedMedia{}})},
        {"exfat", 0, 2, true, CardFilesystem::exfat, refused(CardRefusalReason::exfat, {classify::refusal::Exfat{}})},
        {"msdos", 1, 2, true, CardFilesystem::fat16, refused(CardRefusalReason::fat16, {classify::refusal::Fat16{}})},
        {"msdos", 0, 2, true, CardFilesystem::other,
         refused(CardRefusalReason::fat_unrecognised, {classify::refusal::FatUnrecognised{0}})},
        {"apfs", 0, 0, true, CardFilesystem::other, refused(CardRefusalReason::not_fat, {classify::refusal::NotFat{"apfs"}})},
    };
    for (const auto& c : cases) {
        Volume v = card();
        v.type_name = c.type;
        v.removable = c.removable;
        v.classification = classify::classify(c.type, c.subtype, c.extended);
        // Fixed media is refused whatever its filesystem, so the test overrides the verdict for
        // non-removable cases. That is why exFAT on fixed media expects fixed_media rather than
        // exfat.
        if (!c.removable) v.classification.verdict = classify::Refusal{classify::refusal::FixedMedia{}};
        const auto s = summary(v);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->filesystem, c.fs) << c.type << c.subtype;
        EXPECT_EQ(s->verdict, c.verdict) << c.type << c.subtype;
        EXPECT_EQ(s->fskit, c.extended != 0);
        EXPECT_EQ(s->removable, c.removable);
    }
}

// Summaries are written in a fixed field order with the key first. The refused summary is compared
// only from "filesystem" onward.
TEST(VolumeSummary, WrittenInTheTablesOrderAndValidAgainstTheContract) {
    Volume read_only = card();
    read_only.read_only = true;
    Volume fat12 = card();
    // Subtype 0 is a FAT variant that has not been measured, so the verdict is fat_unrecognised
    // with filesystem "other", and the explanation quotes subtype 0.
    fat12.classification = classify::classify("msdos", 0, 0);
    const auto supported = *summary(read_only);
    const auto refused = *summary(fat12);
    const std::string key_text = key(read_only).str();
    EXPECT_EQ(encode(result::Volumes{{supported}}),
              R"({"op":"card.volumes","volumes":[{"key":")" + key_text +
                  R"(","label":"MGCARD","device_identifier":"disk4s1","filesystem":"fat32","fskit":true,)"
                  R"("removable":true,"read_only":true,"media_mib":64,)"
                  R"("verdict":{"status":"supported","direct_publication":true}}]})");
    EXPECT_EQ(encode_one(refused).substr(encode_one(refused).find("\"filesystem\"")),
              R"("filesystem":"other","fskit":false,"removable":true,"read_only":false,"media_mib":64,)"
              R"("verdict":{"status":"refused","reason":"fat_unrecognised","explanation":"This volume is a FAT )"
              R"(variant Tessal has not measured (subtype 0), so Tessal will not inspect or write it."}})");

    // A raw device node yields no identifier, so the contract check also covers a summary without
    // that field.
    Volume no_device = card();
    no_device.device = "/dev/rdisk4";
    std::vector<tessal_test::SchemaCheck> checks = {
        {"OperationResult", "", encode(result::Volumes{{supported, refused, *summary(no_device)}})},
        {"OperationResult", "", encode(result::Volumes{})},
        {"OperationResult", "", encode(result::ContentsStatus{contents::state::Unknown{}})},
        {"OperationResult", "", encode(result::ContentsCancel{true})},
        {"OperationResult", "", encode(result::Contents{contents::start::Started{9}})},
        {"OperationResult", "", encode(result::Organize{contents::start::NoSuchCard{}})},
        {"OperationResult", "", encode(result::OpenCopy{reel::import::import_start::CardBusy{}})},
    };
    // contract_failures returns an empty string when every encoded result matches the
    // OperationResult schema in the canonical contract bundle.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

}  // namespace card_volumes_test
