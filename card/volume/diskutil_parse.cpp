// The property-list half of the disk tool's volume information.
#include "card/volume/diskutil.hpp"

#include "platform/utf8.hpp"

#include <limits>

namespace tessal_card::volume::diskutil {

namespace utf8 = tessal_platform::utf8;

namespace {

// These build the parser's two refusal kinds: member carries the problem's text or the missing
// key.
DiskInfoError unreadable(std::string what) { return {DiskInfoError::Kind::Unreadable, std::move(what)}; }
DiskInfoError missing(std::string key) { return {DiskInfoError::Kind::Missing, std::move(key)}; }

// Replaces every non-overlapping occurrence in one left-to-right pass. Replaced text is not
// scanned again, so one call cannot chain two replacements. `from` must not be empty: an empty
// pattern is found at the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = text.find(from, at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        out.append(to);
        at = found + from.size();
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

// The first white-space-separated word of a tag's content (leading white
// space skipped).
std::string_view first_word(std::string_view content) {
    // Walks by UTF-8 scalar so that multi-byte white space also separates words. A byte that does
    // not decode counts as non-space, and the position always moves at least one byte, so the loop
    // ends.
    std::size_t begin = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t next = pos;
        char32_t c = 0;
        const bool space = utf8::next_scalar(content, next, c) && utf8::is_space(c);
        if (next == pos) next = pos + 1;  // a malformed byte counts as a character
        if (space && in_word) return content.substr(begin, pos - begin);
        if (!space && !in_word) {
            in_word = true;
            begin = pos;
        }
        pos = next;
    }
    // Empty when the content is empty or all white space, so "<>" gives a Start token with an
    // empty name.
    return in_word ? content.substr(begin) : std::string_view{};
}

// White space between elements arrives as CharData, and read_dictionary skips it with this check.
bool blank(const Token& t) { return t.kind == Token::Kind::CharData && utf8::trim(t.text).empty(); }

bool is(const Token& t, Token::Kind kind, std::string_view name) { return t.kind == kind && t.text == name; }

// Trims white space, takes at most one sign, then needs at least one ASCII digit and nothing else:
// " 42 " gives 42 and "+7" gives 7, while "1 2", "+" and "" are refused.
std::optional<std::int64_t> read_integer(std::string_view text) {
    text = utf8::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number, which reaches one further.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // The check runs before the step: value*10 - digit stays at or above min exactly when
        // value >= (min + digit)/10. Truncation toward zero rounds this negative quotient up,
        // which is the smallest value still allowed.
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    // A positive text that reaches min is one past the largest int64, as with
    // "9223372036854775808", and is refused. "-9223372036854775808" passes here and is refused
    // later by parse as a negative size.
    if (!negative) {
        if (value == min) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

// Each kind gets its sentence, with member appended where it carries text. The final return only
// covers a kind value outside the enumerators.
std::string DiskInfoError::text() const {
    switch (kind) {
    case Kind::Run: return "could not run diskutil: " + member;
    case Kind::Timeout: return "diskutil did not answer in time";
    case Kind::Failed: return "diskutil failed: " + member;
    case Kind::TooLarge: return "diskutil printed more than expected";
    case Kind::Unreadable: return "diskutil's output was not readable: " + member;
    case Kind::Missing: return "diskutil did not report " + member;
    }
    return {};
}

// Order matters: "&amp;" comes last so that "&amp;lt;" becomes "&lt;" and not "<". Numeric
// references such as "&#60;" and unknown entities are left as written.
std::string unescape(std::string_view text) {
    std::string out(text);
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&apos;", "'");
    replace_all(out, "&amp;", "&");
    return out;
}

// Splits text into character data and tags using only the next '<' and the next '>'. Attributes,
// quotes and nesting are not examined, so any '>' ends the tag. Content starting with '!' or '?'
// is dropped, which removes the XML declaration, the DOCTYPE and comments.
std::expected<std::vector<Token>, DiskInfoError> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        // Everything up to the next '<', or to the end when there is none, becomes one raw
        // CharData token; nothing is unescaped here.
        if (open != at) {
            const std::size_t end = open == std::string_view::npos ? text.size() : open;
            tokens.push_back({Token::Kind::CharData, std::string(text.substr(at, end - at))});
            at = end;
            continue;
        }
        const std::size_t close = text.find('>', open + 1);
        // A '<' with no later '>' fails the whole parse, even when it comes after the dictionary
        // has closed.
        if (close == std::string_view::npos) return std::unexpected(unreadable("unterminated tag"));
        const std::string_view content = text.substr(open + 1, close - open - 1);
        at = close + 1;
        if (content.starts_with('!') || content.starts_with('?')) continue;
        if (content.starts_with('/')) {
            // End names are trimmed, so "</ a >" gives "a".
            tokens.push_back({Token::Kind::End, std::string(utf8::trim(content.substr(1)))});
            continue;
        }
        // The name is the first word, so "<a b=\"c\">" gives Start "a".
        std::string name(first_word(content));
        // Only content ending in '/' is self-closing, and trailing slashes come off the name:
        // "<f//>" gives "f". "<i/ >" ends in a space, so it stays a Start tag named "i/".
        if (content.ends_with('/')) {
            while (name.ends_with('/')) name.pop_back();
            tokens.push_back({Token::Kind::EmptyElement, std::move(name)});
        } else {
            tokens.push_back({Token::Kind::Start, std::move(name)});
        }
    }
    return tokens;
}

// Skips blank text and opening plist tags, expects a top-level dict, and reads key/value pairs
// until that dict's end tag; tokens after it are never looked at. Only true/false, string and
// integer values are kept. Containers and any other element are stored as Ignored, and a later
// duplicate key overwrites an earlier one.
std::expected<std::map<std::string, Value>, DiskInfoError> read_dictionary(const std::vector<Token>& t) {
    using K = Token::Kind;
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n && (blank(t[i]) || is(t[i], K::Start, "plist"))) ++i;
    if (i == n || !is(t[i], K::Start, "dict")) return std::unexpected(unreadable("expected a plist holding a dictionary"));
    ++i;

    std::map<std::string, Value> entries;
    for (;;) {
        while (i < n && blank(t[i])) ++i;
        if (i < n && is(t[i], K::End, "dict")) return entries;
        if (i == n || !is(t[i], K::Start, "key"))
            return std::unexpected(unreadable("expected a key or the end of the dictionary"));
        ++i;
        // The key's name must be a single CharData token, so an empty key or a key holding an
        // element fails. The name is unescaped but not trimmed.
        if (i == n || t[i].kind != K::CharData) return std::unexpected(unreadable("a key with no name"));
        std::string key = unescape(t[i].text);
        ++i;
        if (i == n || !is(t[i], K::End, "key")) return std::unexpected(unreadable("an unclosed key"));
        ++i;

        while (i < n && blank(t[i])) ++i;
        // A value has to begin with a Start or EmptyElement token; text or an end tag here means
        // the key has no value.
        if (i == n || t[i].kind == K::CharData || t[i].kind == K::End)
            return std::unexpected(unreadable("a key with no value"));
        const Token& head = t[i];
        Value value = Ignored{};
        // Among self-closed elements only true and false give a bool; any other, including
        // <string/>, is stored as Ignored.
        if (head.kind == K::EmptyElement) {
            if (head.text == "true") value = true;
            else if (head.text == "false") value = false;
            ++i;
        } else if (head.text == "dict" || head.text == "array") {
            // Only tags with the container's own name are counted, so an array inside an array
            // raises depth to 2. Other tags are passed over unchecked, and running out of tokens
            // first is refused.
            int depth = 1;
            ++i;
            while (i < n && depth > 0) {
                if (is(t[i], K::Start, head.text)) ++depth;
                else if (is(t[i], K::End, head.text)) --depth;
                ++i;
            }
            if (depth > 0) return std::unexpected(unreadable("an unclosed container"));
        } else if (head.text == "string" || head.text == "integer") {
            ++i;
            std::string text;
            // An element with no text, such as <string></string>, gives empty text. An element
            // token in place of the text is refused.
            if (i < n && t[i].kind == K::CharData) {
                text = t[i].text;
                ++i;
            } else if (i == n || t[i].kind != K::End) {
                return std::unexpected(unreadable("a value with no text"));
            }
            // The end tag must match the opening one, so <string>x</integer> fails.
            if (i == n || !is(t[i], K::End, head.text)) return std::unexpected(unreadable("an unclosed value"));
            ++i;
            // String text is unescaped but not trimmed; integer text goes through read_integer,
            // which trims it.
            if (head.text == "string") {
                value = unescape(text);
            } else {
                auto number = read_integer(text);
                if (!number) return std::unexpected(unreadable("a bad integer"));
                value = *number;
            }
        } else {
            // Any other element, such as real, date or data, is skipped up to the next end token
            // of any name. Running out of tokens is no error here: the dictionary check that
            // follows refuses it.
            ++i;
            while (i < n && t[i].kind != K::End) ++i;
            if (i < n) ++i;
        }
        // Assigning through operator[] leaves a repeated key with its last value.
        entries[std::move(key)] = std::move(value);
    }
}

// Tokenizes the text and reads the dictionary. VolumeUUID and Size are then required and checked;
// the other keys are optional, and a value of the wrong type counts as absent.
Result parse(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    auto entries = read_dictionary(*tokens);
    if (!entries) return std::unexpected(entries.error());
    // Both lookups return null when the key is absent or holds another type, so a wrong type reads
    // exactly like a missing key.
    auto text_of = [&](const char* key) -> const std::string* {
        auto it = entries->find(key);
        return it == entries->end() ? nullptr : std::get_if<std::string>(&it->second);
    };
    auto bool_of = [&](const char* key) -> const bool* {
        auto it = entries->find(key);
        return it == entries->end() ? nullptr : std::get_if<bool>(&it->second);
    };

    DiskInfo info;
    const std::string* uuid = text_of("VolumeUUID");
    if (uuid == nullptr) return std::unexpected(missing("VolumeUUID"));
    info.volume_uuid = *uuid;
    // Upper-casing first lets lower-case hexadecimal pass the check below and be stored
    // upper-case.
    for (char& c : info.volume_uuid)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Requires five hyphen-separated groups of 8, 4, 4, 4 and 12 hexadecimal digits. Any other
    // character (white space included), a fifth hyphen or a wrong group length reports the key as
    // missing, not as unreadable.
    static constexpr std::size_t group_lengths[] = {8, 4, 4, 4, 12};
    std::size_t group = 0, length = 0;
    for (char c : info.volume_uuid) {
        if (c == '-') {
            if (group >= 4 || length != group_lengths[group]) return std::unexpected(missing("VolumeUUID"));
            ++group;
            length = 0;
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            ++length;
        } else {
            return std::unexpected(missing("VolumeUUID"));
        }
    }
    // After the loop, group counts the hyphens seen. Exactly four are needed and a last group of
    // 12 digits, which also refuses the empty string.
    if (group != 4 || length != group_lengths[4]) return std::unexpected(missing("VolumeUUID"));

    auto size = entries->find("Size");
    const std::int64_t* bytes = size == entries->end() ? nullptr : std::get_if<std::int64_t>(&size->second);
    // Size must be a non-negative integer; a negative value or another type counts as missing, so
    // the cast below never sees a negative number.
    if (bytes == nullptr || *bytes < 0) return std::unexpected(missing("Size"));
    info.size = static_cast<std::uint64_t>(*bytes);

    // Removable set to true wins. Otherwise, whether it is absent, false or of another type,
    // RemovableMedia decides, and with neither the default false stays.
    if (const bool* removable = bool_of("Removable"); removable != nullptr && *removable) info.removable = true;
    else if (const bool* media = bool_of("RemovableMedia")) info.removable = *media;
    // An absent or non-bool Internal leaves false, and the three texts default to empty.
    if (const bool* internal = bool_of("Internal")) info.internal = *internal;
    if (const std::string* name = text_of("VolumeName")) info.volume_name = *name;
    if (const std::string* node = text_of("DeviceNode")) info.device_node = *node;
    if (const std::string* fs = text_of("FilesystemName")) info.filesystem_name = *fs;
    return info;
}

}  // namespace tessal_card::volume::diskutil
