/*
 * Decides whether a place lies inside a folder, even when the paths do not exist yet. resolved
 * climbs up a path until some leading part exists, canonicalizes that part with realpath and
 * appends the names it stripped. lies_in lower-cases both resolved paths with ICU and then tests
 * for a prefix that ends on a component boundary.
 */
#include "host/protocol/project/untitled.hpp"

#include "platform/utf8.hpp"

#include <unicode/ucasemap.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tessal_host::protocol::project::untitled {

namespace {

// realpath with a null buffer allocates its result, which is released here with std::free; any
// failure, such as a missing path, gives an empty string.
std::string canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string lower(std::string_view text) {
    const std::string source = tessal_platform::utf8::lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return source;
    // Lower-casing can make UTF-8 longer, so the first try gets triple room; on overflow ICU
    // reports the length it needs, and the second try allocates exactly that.
    std::string out(source.size() * 3 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    source.data(), static_cast<int32_t>(source.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return source;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return source;
}

}  // namespace

std::string resolved(std::string_view path) {
    std::vector<std::string> aside;
    std::string current(path);
    // Example: for "/a/b/new/x.txt" where only /a/b exists, the loop sets aside "x.txt" and then
    // "new". The reversed append gives "<real /a/b>/new/x.txt".
    for (;;) {
        if (std::string real = canonical(current); !real.empty()) {
            for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
                if (real.back() != '/') real += '/';
                real += *it;
            }
            return real;
        }
        while (current.size() > 1 && current.back() == '/') current.pop_back();
        const auto slash = current.rfind('/');
        if (slash == std::string::npos) return std::string(path);
        std::string name = current.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return std::string(path);
        aside.push_back(std::move(name));
        current.resize(slash == 0 ? 1 : slash);
    }
}

bool lies_in(std::string_view folder, std::string_view place) {
    const std::string f = lower(resolved(folder));
    const std::string p = lower(resolved(place));
    if (p.compare(0, f.size(), f) != 0) return false;
    // The boundary check rejects "/a/bc" for the folder "/a/b"; a folder that already ends in '/'
    // (the root) needs no boundary character.
    return p.size() == f.size() || f.back() == '/' || p[f.size()] == '/';
}

}  // namespace tessal_host::protocol::project::untitled
