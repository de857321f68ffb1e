/*
 * Applies the value rules. A choice key accepts one canonical digit up to its max, and a chord key
 * defers to ChordRatio::parse. Each refusal is sorted into invalid, which carries a reason, or out
 * of range, which carries none. Profile lookups are linear scans with exact byte comparison.
 */
#include "morphagene/options/profile.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::options::profile {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sorts text into three outcomes. One digit is accepted, or is out of range ("3" with max 2). An
// optional minus then only digits is out of range ("12", "-1") unless it starts with 0 ("00",
// "-0", "05"), which is non-canonical. Anything else ("", "-", "1.0", "--1") fails the
// single-digit form.
std::expected<SettingValue, ValueProblem> check_choice(std::uint8_t max, std::string_view text) {
    if (text.size() == 1 && is_digit(text[0])) {
        auto digit = static_cast<std::uint8_t>(text[0] - '0');
        if (digit <= max) return SettingValue{Choice{digit}};
        return std::unexpected(ValueProblem{});
    }
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if (all_digits) {
        if (digits.front() == '0') return std::unexpected(ValueProblem{kChoiceZerosReason});
        return std::unexpected(ValueProblem{});
    }
    return std::unexpected(ValueProblem{kSingleDigitReason});
}

}  // namespace

// Returns a pointer into the profile's keys span; "VSOP" finds nothing.
const KeySpec* FirmwareProfile::key(std::string_view name) const {
    for (const KeySpec& spec : keys) {
        if (spec.key == name) return &spec;
    }
    return nullptr;
}

// Searches the display entries, not keys.
bool FirmwareProfile::has_entry(std::string_view name) const {
    for (const CatalogEntry& entry : entries) {
        if (entry.key == name) return true;
    }
    return false;
}

std::string SettingValue::to_text() const {
    if (const auto* choice = std::get_if<Choice>(&value)) return fmt::format("{}", choice->digit);
    return std::get<ratio::ChordRatio>(value).to_text();
}

// A chord error without a message becomes a problem without a reason, so out of range carries
// through unchanged.
std::expected<SettingValue, ValueProblem> check_value(const KeySpec& spec, std::string_view text) {
    if (spec.kind == ValueKind::Choice) return check_choice(spec.max, text);
    auto parsed = ratio::ChordRatio::parse(text);
    if (parsed) return SettingValue{*parsed};
    return std::unexpected(ValueProblem{parsed.error().message});
}

std::string allowed_text(const KeySpec& spec) {
    if (spec.kind == ValueKind::Choice) return fmt::format("0 to {}", spec.max);
    return "magnitude 0.06250 to 16.00000, negative reverses";
}

}  // namespace tessal_morphagene::options::profile
