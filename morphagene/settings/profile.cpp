/*
 * Reads a settings profile from JSON in two passes and judges its entries against a firmware
 * catalog. The first, lenient parse lets later duplicates win and looks only for a top-level
 * schema of 2 or more. That includes an integer too long for 64 bits, found by a SAX pass over the
 * raw text, so a newer profile is named as such before anything else can fail. The second parse
 * refuses duplicate names and then demands the exact shape, schema 1 and the firmware's name.
 * Finally each entry goes through entry_issue, which the diff preview also calls per entry.
 */
#include "morphagene/settings/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/json.hpp"

namespace tessal_morphagene::settings::profile {
namespace {

namespace json = tessal_platform::json;
using Kind = ProfileError::Kind;

// The error carries no schema number and no issues; only NewerSchema and Entries fill those.
std::unexpected<ProfileError> fail(Kind kind) { return std::unexpected(ProfileError{kind, 0, {}}); }

struct Shape {
    std::uint32_t schema = 0;
    std::string firmware;
    std::vector<ProfileEntry> entries;
};

std::optional<std::string> string_of(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Negative numbers, floats and values above the 32-bit range give nullopt, which read_shape turns
// into Invalid.
std::optional<std::uint32_t> schema_of(const json::Value& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// An object with exactly the given members (duplicates were refused while
// parsing), or an array of exactly that many elements in that order.
template <std::size_t N>
std::optional<std::array<const json::Value*, N>> members(const json::Value& v,
                                                         const std::array<std::string_view, N>& names) {
    // In the array form only the count is checked, and element order gives each value its meaning.
    std::array<const json::Value*, N> out{};
    if (v.is_array()) {
        if (v.size() != N) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
        return out;
    }
    // The object form needs the exact member count plus every name. For example,
    // {"schema":1,"firmware":"x","settings":[],"extra":0} has four members and fails.
    if (!v.is_object() || v.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        auto it = v.find(std::string(names[i]));
        if (it == v.end()) return std::nullopt;
        out[i] = &*it;
    }
    return out;
}

std::optional<Shape> read_shape(const json::Value& root) {
    // The name order matches the array form [schema, firmware, settings].
    auto top = members<3>(root, {"schema", "firmware", "settings"});
    if (!top) return std::nullopt;
    Shape shape;
    auto schema = schema_of(*(*top)[0]);
    auto firmware = string_of(*(*top)[1]);
    const json::Value& settings = *(*top)[2];
    if (!schema || !firmware || !settings.is_array()) return std::nullopt;
    shape.schema = *schema;
    shape.firmware = std::move(*firmware);
    // A single malformed item rejects the whole shape as Invalid rather than as an entry issue. An
    // empty settings array yields a profile with no entries.
    for (const json::Value& item : settings) {
        auto fields = members<2>(item, {"key", "value"});
        if (!fields) return std::nullopt;
        auto key = string_of(*(*fields)[0]);
        auto value = string_of(*(*fields)[1]);
        if (!key || !value) return std::nullopt;
        shape.entries.push_back(ProfileEntry{std::move(*key), std::move(*value)});
    }
    return shape;
}

// The literal text of the top-level "schema" member when it is a number the
// reader could only hold as a float (the last one when the member repeats).
// An integer too long for 64 bits still names a newer schema.
class SchemaLiteral {
public:
    using J = json::Value;
    // Every SAX value event goes through value(), which stores the raw text only when the key just
    // seen was "schema" at depth 1. Only number_float passes text, so other kinds store an empty
    // literal.
    bool null() { return value({}); }
    bool boolean(bool) { return value({}); }
    bool number_integer(J::number_integer_t) { return value({}); }
    bool number_unsigned(J::number_unsigned_t) { return value({}); }
    bool number_float(J::number_float_t, const J::string_t& raw) { return value(raw); }
    bool string(J::string_t&) { return value({}); }
    bool binary(J::binary_t&) { return value({}); }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    // The root object's start_object makes depth 1, so only top-level keys can set pending_.
    bool key(J::string_t& k) {
        pending_ = depth_ == 1 && k == "schema";
        return true;
    }
    // Returning false stops the SAX pass; literal keeps whatever it held by then.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::string literal;

private:
    bool value(std::string_view raw) {
        if (pending_) literal = raw;
        pending_ = false;
        return true;
    }
    bool open() {
        // An object or array as the schema value counts as that value, clearing pending_ so that
        // nothing nested is taken.
        value({});
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool pending_ = false;
};

// True only for non-empty text made entirely of digits. For example, "99999999999999999999"
// passes, but "2.0" and "1e3" do not.
bool is_long_integer(std::string_view text) {
    auto it = std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
    return !text.empty() && it == text.end();
}

}  // namespace

std::string ProfileError::text() const {
    switch (kind) {
        case Kind::Invalid: return "not a settings profile";
        case Kind::TooLarge: return "a settings profile is at most 16 KiB";
        case Kind::NewerSchema:
            // found is clipped to the 32-bit maximum, so a huge schema prints as 4294967295.
            return fmt::format("a settings profile of schema {} is newer than this build reads", found);
        case Kind::WrongFirmware: return "the settings profile is for another firmware";
        case Kind::Entries: return fmt::format("the settings profile has {} invalid entries", issues.size());
    }
    return {};
}

SettingsProfile::SettingsProfile(std::string firmware_name, std::vector<ProfileEntry> profile_entries)
    : firmware(std::move(firmware_name)), entries(std::move(profile_entries)) {}

std::expected<SettingsProfile, ProfileError> SettingsProfile::from_json(std::string_view text,
                                                                        const FirmwareProfile& firmware) {
    // The size is measured on the raw text, before any parsing.
    if (text.size() > kJsonLimit) return fail(Kind::TooLarge);
    auto loose = json::parse(text, json::Duplicates::last_wins);
    if (!loose) return fail(Kind::Invalid);

    // A newer schema is recognised before anything else is judged.
    if (loose->is_object()) {
        auto it = loose->find("schema");
        // Duplicates resolve to the last "schema" here. For example, schema 5000000000 reports as
        // found 4294967295.
        if (it != loose->end() && it->is_number_unsigned() && it->get<std::uint64_t>() >= 2) {
            std::uint64_t found = it->get<std::uint64_t>();
            std::uint32_t limited = found > std::numeric_limits<std::uint32_t>::max()
                                        ? std::numeric_limits<std::uint32_t>::max()
                                        : static_cast<std::uint32_t>(found);
            return std::unexpected(ProfileError{Kind::NewerSchema, limited, {}});
        }
        if (it != loose->end() && it->is_number_float()) {
            SchemaLiteral schema;
            // The SAX pass returns the literal of the last top-level "schema" float, matching the
            // lenient parse's last-wins choice.
            json::Value::sax_parse(text.begin(), text.end(), &schema);
            if (is_long_integer(schema.literal)) {
                return std::unexpected(
                    ProfileError{Kind::NewerSchema, std::numeric_limits<std::uint32_t>::max(), {}});
            }
        }
    }

    // Text the lenient parse accepted can still fail here because of duplicate names, and is then
    // Invalid.
    auto strict = json::parse(text, json::Duplicates::refuse);
    if (!strict) return fail(Kind::Invalid);
    auto shape = read_shape(*strict);
    // Schema 0 lands here too; schema 2 or more in an object was already reported as NewerSchema.
    if (!shape || shape->schema != kSchema) return fail(Kind::Invalid);
    if (shape->firmware != firmware.name) return fail(Kind::WrongFirmware);
    auto issues = check_entries(shape->entries, firmware);
    if (!issues.empty()) return std::unexpected(ProfileError{Kind::Entries, 0, std::move(issues)});
    // The constructor leaves schema at kSchema, which read_shape just confirmed.
    return SettingsProfile(std::move(shape->firmware), std::move(shape->entries));
}

std::optional<issue::EntryIssue> entry_issue(std::span<const ProfileEntry> entries, std::size_t index,
                                             std::span<const KeySpec> keys) {
    using IssueKind = issue::EntryIssue::Kind;
    // An index past the end yields no issue rather than failing.
    if (index >= entries.size()) return std::nullopt;
    const ProfileEntry& entry = entries[index];
    const KeySpec* spec = nullptr;
    // A linear search with exact comparison, so "VSOP" does not match "vsop".
    for (const KeySpec& k : keys) {
        if (k.key == entry.key) {
            spec = &k;
            break;
        }
    }
    // Unknown keys are judged before duplicates, so a repeated unknown key reports UnknownKey
    // every time.
    if (spec == nullptr) return issue::EntryIssue{IssueKind::UnknownKey, {}, 0};
    // Only earlier entries count. The first occurrence is judged on its value, and each later one
    // is a DuplicateEntry whatever its value.
    for (std::size_t i = 0; i < index; ++i) {
        if (entries[i].key == entry.key) return issue::EntryIssue{IssueKind::DuplicateEntry, {}, 0};
    }
    auto value = options::profile::check_value(*spec, entry.value);
    if (!value) {
        // check_value's error decides between the two kinds; any failure that is not out of range
        // counts as Malformed.
        return issue::EntryIssue{value.error().out_of_range() ? IssueKind::OutOfRange : IssueKind::Malformed, {}, 0};
    }
    return std::nullopt;
}

std::vector<issue::Issue> check_entries(std::span<const ProfileEntry> entries,
                                        const FirmwareProfile& firmware) {
    std::vector<issue::Issue> out;
    // Each call rescans all earlier entries, so the work grows with the square of the entry count,
    // bounded in practice by kJsonLimit.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto problem = entry_issue(entries, i, firmware.keys)) {
            out.push_back(issue::Issue{issue::Issue::Entry{entries[i].key, std::move(*problem)}});
        }
    }
    return out;
}

}  // namespace tessal_morphagene::settings::profile
