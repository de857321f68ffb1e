#include "platform/float_text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessal_platform {

namespace {

// libfmt writes the shortest digits that read back as the same value; only
// the spelling of exponents and whole numbers is ours.
std::string spelled(std::string text) {
    const auto e = text.find('e');
    if (e != std::string::npos) {
        std::string exponent = text.substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
    }
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string float_text(float value) { return spelled(fmt::format("{}", value)); }
std::string float_text(double value) { return spelled(fmt::format("{}", value)); }

}  // namespace tessal_platform
