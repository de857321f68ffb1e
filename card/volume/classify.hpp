#pragma once
// The judgement of a mounted volume: which file system it is, whether the
// host works with it as a Morphagene card, and if not, the musician's reason.
#include <cstdint>
#include <string>
#include <variant>

namespace tessal_card::volume::classify {

namespace filesystem {
struct Fat32 { bool operator==(const Fat32&) const = default; };
struct Fat16 { bool operator==(const Fat16&) const = default; };
struct Exfat { bool operator==(const Exfat&) const = default; };
struct FatSubtype { std::uint32_t subtype; bool operator==(const FatSubtype&) const = default; };
struct Named { std::string type_name; bool operator==(const Named&) const = default; };
}  // namespace filesystem
using Filesystem = std::variant<filesystem::Fat32, filesystem::Fat16, filesystem::Exfat, filesystem::FatSubtype,
                                filesystem::Named>;

namespace refusal {
struct Exfat { bool operator==(const Exfat&) const = default; };
struct Fat16 { bool operator==(const Fat16&) const = default; };
struct FatUnrecognised { std::uint32_t subtype; bool operator==(const FatUnrecognised&) const = default; };
struct FixedMedia { bool operator==(const FixedMedia&) const = default; };
struct NotFat { std::string type_name; bool operator==(const NotFat&) const = default; };
}  // namespace refusal

struct Refusal {
    std::variant<refusal::Exfat, refusal::Fat16, refusal::FatUnrecognised, refusal::FixedMedia, refusal::NotFat> reason;

    // The sentence for the musician.
    std::string explanation() const;
    bool operator==(const Refusal&) const = default;
};

struct Supported {
    bool operator==(const Supported&) const = default;
};
using Verdict = std::variant<Supported, Refusal>;

struct Classification {
    Filesystem filesystem;
    Verdict verdict;
    bool fskit = false;  // served in user space
    bool operator==(const Classification&) const = default;
};

inline constexpr std::uint32_t fskit_flag = 0x2;  // of the extended mount flags

// From the type name (compared exactly), the subtype and the extended flags alone.
Classification classify(const std::string& type_name, std::uint32_t subtype, std::uint32_t extended_flags);

}  // namespace tessal_card::volume::classify
