/*
 * Maps targets to and from their names on the card and their strict JSON form, and builds and
 * checks run tokens. A target's code is its slot number, or 33 for the settings file, so slot()
 * and file_name() branch on is_settings and let Slot do the rest. Reading a target checks the
 * value's shape, its members, the kind tag and then the slot, each refusal carrying the strict
 * layer's message.
 */
#include "card/plan/slot.hpp"

namespace tessal_card::plan::slot {

namespace {

// tag_of yields an index into this array, and read_target treats 1 as settings, so the order must
// stay.
constexpr std::array<std::string_view, 2> kinds = {"reel", "settings"};
constexpr std::array<std::string_view, 2> target_members = {"kind", "slot"};

// Folds only ASCII capitals and needs the exact length, so OPTIONS.TXT matches while
// options.txt.bak and " options.txt" do not.
bool is_options_name(std::string_view name) {
    constexpr std::string_view options = "options.txt";
    if (name.size() != options.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != options[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Slot> Target::slot() const {
    if (is_settings()) return std::nullopt;
    return Slot::from_number(code_);
}

std::string Target::file_name() const {
    if (is_settings()) return "options.txt";
    return slot()->file_name();
}

// The settings name is tried first; any other name goes to Slot's own parser.
std::optional<Target> Target::of_file_name(std::string_view name) {
    if (is_options_name(name)) return settings();
    if (auto slot = Slot::of_file_name(name)) return reel(*slot);
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Target target) { return out << target.file_name(); }

void write(tessal_platform::json::Writer& out, Target target) {
    out.begin_object();
    if (auto slot = target.slot()) {
        out.member_string("kind", "reel");
        out.member("slot", slot->number());
    } else {
        out.member_string("kind", "settings");
    }
    out.end_object();
}

strict::Read<Target> read_target(const strict::Value& value) {
    if (!value.is_object()) return std::unexpected(strict::invalid_type(value, "struct Target"));
    for (const auto& [key, member] : value.items())
        if (key != "kind" && key != "slot") return std::unexpected(strict::unknown_field(key, target_members));
    auto kind = strict::tag_of(value, "kind", kinds);
    if (!kind) return std::unexpected(kind.error());
    auto slot = value.find("slot");
    // A settings target accepts a missing or null slot; any other slot value is refused as not a
    // unit.
    if (*kind == 1) {
        if (slot != value.end() && !slot->is_null())
            return std::unexpected(strict::invalid_type(*slot, "unit"));
        return Target::settings();
    }
    if (slot == value.end()) return std::unexpected(strict::missing_field("slot"));
    // The 8-bit read refuses 256 before the range check; 0 and 33 pass it and are refused by
    // from_number.
    auto number = tessal_platform::json::read_unsigned(*slot, 8);
    if (!number) return std::unexpected(number.error());
    auto reel = Slot::from_number(static_cast<std::uint32_t>(*number));
    if (!reel) return std::unexpected(strict::ReadError{"a slot is 1 to 32"});
    return Target::reel(*reel);
}

// High nibble first: 0xab becomes "ab".
Token Token::from_bytes(std::span<const std::uint8_t, 6> bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    Token token;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        token.digits_[2 * i] = hex[bytes[i] >> 4];
        token.digits_[2 * i + 1] = hex[bytes[i] & 0xF];
    }
    return token;
}

// Uppercase is refused, so only what from_bytes can produce is accepted.
std::optional<Token> Token::parse(std::string_view text) {
    if (text.size() != 12) return std::nullopt;
    Token token;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        token.digits_[i] = c;
    }
    return token;
}

void write(tessal_platform::json::Writer& out, const Token& token) { out.string(token.text()); }

strict::Read<Token> read_token(const strict::Value& value) {
    auto text = strict::text(value);
    if (!text) return std::unexpected(text.error());
    auto token = Token::parse(*text);
    if (!token) return std::unexpected(strict::ReadError{std::string(not_a_token)});
    return *token;
}

}  // namespace tessal_card::plan::slot
