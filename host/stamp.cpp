/*
 * Turns the build's macro texts into an optional stamp, parsed once on first use, and formats the
 * line printed by --version. When the build defines neither macro, both default to empty, and the
 * build counts as a development build.
 */
#include "host/stamp.hpp"

#include <fmt/format.h>

#include <charconv>

#ifndef TESSAL_BUILD_NUMBER
#define TESSAL_BUILD_NUMBER ""
#endif
#ifndef TESSAL_COMMIT
#define TESSAL_COMMIT ""
#endif

namespace tessal_host::stamp {

std::optional<Stamped> parse_stamp(std::string_view number, std::string_view commit) {
    if (number.empty()) return std::nullopt;
    std::uint32_t n = 0;
    // from_chars must consume the whole text and fit in 32 bits. "12x" stops early and
    // "4294967296" overflows, so both give no stamp.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return Stamped{n, std::string(commit)};
}

const std::optional<Stamped>& build_stamp() {
    static const std::optional<Stamped> stamp = parse_stamp(TESSAL_BUILD_NUMBER, TESSAL_COMMIT);
    return stamp;
}

bool release_build() {
#ifdef NDEBUG
    return true;
#else
    return false;
#endif
}

std::string version_line(std::string_view name, std::string_view version, const std::optional<Stamped>& stamp) {
    if (!stamp) return fmt::format("{} {} (development)", name, version);
    // substr keeps at most the first 8 characters of the commit, and a shorter commit is printed
    // whole.
    return fmt::format("{} {} ({}) {}", name, version, stamp->number, std::string_view(stamp->commit).substr(0, 8));
}

}  // namespace tessal_host::stamp
