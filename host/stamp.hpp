#pragma once
// What the build fills in: the program's name and version, and the release
// producer's stamp (a build number and a commit) or none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessal_host::stamp {

inline constexpr std::string_view program_name = "tessal-host";
inline constexpr std::string_view package_version = "0.21.0";

struct Stamped {
    std::uint32_t number = 0;
    std::string commit;  // as the build gave it; checked where it is published
};

// None for a development (unstamped) build.
const std::optional<Stamped>& build_stamp();

// Whether this build was optimised without debug assertions.
bool release_build();

// "{name} {version} ({number}) {first 8 of commit}" or "{name} {version} (development)".
std::string version_line(std::string_view name, std::string_view version, const std::optional<Stamped>& stamp);

// Reads a stamp from the build's texts; an empty or malformed number is no stamp.
std::optional<Stamped> parse_stamp(std::string_view number, std::string_view commit);

}  // namespace tessal_host::stamp
