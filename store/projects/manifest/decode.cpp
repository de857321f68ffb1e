/*
 * Decides a project file's schema from its head and supplies the rules that turn one parsed JSON
 * value into a typed value or an Invalid refusal carrying the value's dotted path. envelope
 * refuses oversize input first. It then lets quick settle the schema from the raw bytes when the
 * file opens with the exact canonical head, and otherwise parses the whole text and returns the
 * tree in the Envelope. A Path chain is only written out as text when a refusal is built.
 */
#include "store/projects/manifest/decode.hpp"

namespace tessal_store::projects::manifest::decode {
namespace {

namespace json = tessal_platform::json;

// The same bytes that encode::write starts every file with.
constexpr std::string_view canonical_head = R"({"format":"tessal.project","schema":)";
constexpr std::uint64_t newest_schema = 3;

std::unexpected<ManifestRefusal> refuse(auto variant) { return std::unexpected(ManifestRefusal{std::move(variant)}); }

// Zero is unsupported and anything above 3 is newer, e.g. 4 gives NewerSchema{4}; parsed is empty
// when the quick path decided.
Read<Envelope> judge_schema(std::uint64_t schema, std::optional<Value> parsed) {
    if (schema == 0) return refuse(ManifestRefusal::UnsupportedSchema{});
    if (schema > newest_schema) return refuse(ManifestRefusal::NewerSchema{schema});
    return Envelope{schema, std::move(parsed)};
}

// The schema digits right after the canonical head, when they can decide
// alone: none when the quick path does not apply.
std::optional<Read<Envelope>> quick(std::string_view bytes) {
    if (!bytes.starts_with(canonical_head)) return std::nullopt;
    const std::string_view rest = bytes.substr(canonical_head.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // No digits, digits running to the end of the input, or a leading zero as in "03" are left to
    // the full parse.
    if (n == 0 || n == rest.size() || (rest[0] == '0' && n > 1)) return std::nullopt;
    // A fraction or exponent such as "3.0" or "3e0" falls through too, so only a plain integer
    // followed by } or , is decided here.
    if (rest[n] != '}' && rest[n] != ',') return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto digit = static_cast<std::uint64_t>(rest[i] - '0');
        // Stops before value * 10 + digit would pass UINT64_MAX and refuses as unsupported, as the
        // full parse does, since it holds such a number as a float.
        if (value > (UINT64_MAX - digit) / 10) return refuse(ManifestRefusal::UnsupportedSchema{});
        value = value * 10 + digit;
    }
    return judge_schema(value, std::nullopt);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Builds the parent's text first, e.g. root card_sets, list items at 2, then member id gives
// card_sets.items[2].id.
std::string Path::text() const {
    std::string out = parent_ ? parent_->text() + "." : std::string();
    out += name_;
    if (index_) out += "[" + std::to_string(*index_) + "]";
    return out;
}

std::unexpected<ManifestRefusal> invalid(const Path& at, std::string message) {
    return refuse(ManifestRefusal::Invalid{at.text(), std::move(message)});
}

// A non-object and an absent member both give "missing member K", at the object's path rather than
// the member's.
Read<const Value*> member(const Value& object, const Path& at, std::string_view name) {
    if (object.is_object()) {
        auto it = object.find(name);
        if (it != object.end()) return &*it;
    }
    return invalid(at, "missing member " + std::string(name));
}

Read<const Value::array_t*> list(const Value& v, const Path& at) {
    if (!v.is_array()) return invalid(at, "not an array");
    return v.get_ptr<const Value::array_t*>();
}

Read<std::string_view> text(const Value& v, const Path& at) {
    if (!v.is_string()) return invalid(at, "not a string");
    return std::string_view(*v.get_ptr<const Value::string_t*>());
}

Read<std::array<std::uint8_t, 32>> digest(const Value& v, const Path& at) {
    auto t = text(v, at);
    if (!t) return std::unexpected(std::move(t.error()));
    std::array<std::uint8_t, 32> out{};
    // Length is checked before any digit; each pair is high digit first, so "0a" gives 10, and
    // uppercase digits are refused by hex_digit.
    if (t->size() != 64) return invalid(at, "not 64 lowercase hexadecimal digits");
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit((*t)[2 * i]);
        const int low = hex_digit((*t)[2 * i + 1]);
        if (high < 0 || low < 0) return invalid(at, "not 64 lowercase hexadecimal digits");
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

Read<std::uint64_t> unsigned_int(const Value& v, const Path& at) {
    // The platform reader holds a fraction, an exponent, -0 and anything past
    // 64 bits as a float, and a negative whole number as signed.
    if (!v.is_number_unsigned()) return invalid(at, "not a non-negative integer");
    return v.get<std::uint64_t>();
}

Read<std::uint32_t> narrow32(const Value& v, const Path& at) {
    auto n = unsigned_int(v, at);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > UINT32_MAX) return invalid(at, "too large");
    return static_cast<std::uint32_t>(*n);
}

Read<std::uint16_t> narrow16(const Value& v, const Path& at) {
    auto n = unsigned_int(v, at);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > UINT16_MAX) return invalid(at, "too large");
    return static_cast<std::uint16_t>(*n);
}

Read<void> semantics(const Value& object, const Path& at) {
    auto field = member(object, at, "version");
    if (!field) return std::unexpected(std::move(field.error()));
    // A missing version is reported at the object's path, a non-integer at P.version, and a value
    // other than 1 at the object's path again.
    auto n = unsigned_int(**field, Path(at, "version"));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n != 1) return invalid(at, "unknown semantics version " + std::to_string(*n));
    return {};
}

Read<Envelope> envelope(std::string_view bytes) {
    if (bytes.size() > max_file_bytes) return refuse(ManifestRefusal::TooLarge{bytes.size()});
    if (auto decided = quick(bytes)) return std::move(*decided);

    // last_wins is asked for, so {"schema":1,"schema":3} reads as schema 3.
    auto parsed = json::parse_ordered(bytes, json::Duplicates::last_wins);
    if (!parsed) return refuse(ManifestRefusal::NotJson{});
    if (!parsed->is_object()) return refuse(ManifestRefusal::NotAProject{});
    auto format = parsed->find("format");
    if (format == parsed->end() || !format->is_string() || *format != "tessal.project")
        return refuse(ManifestRefusal::NotAProject{});
    auto schema = parsed->find("schema");
    // A missing schema, or one that is negative, fractional or past 64 bits, is unsupported rather
    // than newer.
    if (schema == parsed->end() || !schema->is_number_unsigned()) return refuse(ManifestRefusal::UnsupportedSchema{});
    const auto number = schema->get<std::uint64_t>();
    return judge_schema(number, std::move(*parsed));
}

}  // namespace tessal_store::projects::manifest::decode
