/*
 * Describes an options.txt for a firmware profile. open first checks the header on the raw bytes,
 * then parses the whole text once into a Document. For each catalog entry it finds the key's line
 * with patch::locate and checks the value token with check_value, giving one Current state per
 * entry. It also records the digest and size, the version claimed by the first "// firmware
 * version N" comment, and how many lines the catalog does not account for.
 */
#include "morphagene/settings/view.hpp"

#include <array>

#include "morphagene/options/patch.hpp"

namespace tessal_morphagene::settings::view {
namespace {

using options::patch::Refusal;
using options::tokenizer::Document;
using options::tokenizer::LineKind;
namespace refusal = options::patch::refusal;

// UTF-8 encodings of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Bytes that are not UTF-8 would read as replacement characters, which are
// no white space, so trimming whole valid encodings at the ends is enough.
std::string_view trim(std::string_view text) {
    // Passes repeat until one full pass over the table removes nothing. Removing one encoding can
    // expose another that was checked earlier in the same pass; for example, with " \t" at the
    // start, the tab misses, the space is removed, and the next pass removes the tab.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view ws : kWhiteSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                again = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                again = true;
            }
        }
    }
    return text;
}

// Only text is folded, and only its ASCII capitals, so prefix must already be lower case. Other
// bytes are compared as they are.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// White space may surround "//", the words and the number, but the two words must be separated by
// exactly one ASCII space, as in kWords.
std::optional<std::uint32_t> claim_of(std::string_view content) {
    std::string_view text = trim(content);
    if (!text.starts_with("//")) return std::nullopt;
    text = trim(text.substr(2));
    constexpr std::string_view kWords = "firmware version";
    if (!starts_with_ascii_ci(text, kWords)) return std::nullopt;
    text = trim(text.substr(kWords.size()));
    // Nine digits at most keeps version*10+digit below 10^9, inside uint32_t: "123456789" reads,
    // "1234567890" does not.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t version = 0;
    for (char c : text) {
        // Any non-digit byte refuses the whole claim, so "2.1", "7 beta" or a stray byte before
        // the digits give no version.
        if (c < '0' || c > '9') return std::nullopt;
        version = version * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return version;
}

// What reading the key's value finds, on a document already parsed and known
// to have its header: the same outcomes as patch::read_value, one parse for
// all keys.
Current current_of(const Document& document, const options::profile::FirmwareProfile& firmware,
                   std::string_view key) {
    const options::profile::KeySpec* spec = firmware.key(key);
    // A key with no spec in the profile reads as Absent.
    if (spec == nullptr) return current::Absent{};
    auto line = options::patch::locate(document, key);
    if (!line) {
        const Refusal& why = line.error();
        // A duplicated key reports every line that mentions it, and an ambiguous line reports that
        // line. Any other locate refusal counts as Absent.
        if (const auto* r = why.as<refusal::DuplicateKeyInFile>()) return current::Duplicate{r->lines};
        if (const auto* r = why.as<refusal::AmbiguousLine>()) return current::Ambiguous{r->line};
        return current::Absent{};
    }
    // The one mention is the key's entry line.
    std::size_t number = line->index + 1;
    std::string_view token = document.bytes(line->value);
    // A valid value is reported in check_value's canonical text. Otherwise the token is kept as
    // written, with OutOfRange or Malformed according to the error.
    auto value = options::profile::check_value(*spec, token);
    if (value) return current::Value{value->to_text(), number};
    CurrentProblem problem = value.error().out_of_range() ? CurrentProblem::OutOfRange : CurrentProblem::Malformed;
    return current::Invalid{std::string(token), number, problem};
}

}  // namespace

std::size_t unknown_lines(const Document& document, const options::profile::FirmwareProfile& firmware) {
    std::size_t count = 0;
    for (const auto& line : document.lines) {
        // Header, Blank and Comment lines never count. Malformed and Other lines always count. An
        // Entry line counts only when its exact key is not a catalog entry.
        switch (line.kind) {
            case LineKind::Header:
            case LineKind::Blank:
            case LineKind::Comment: break;
            case LineKind::Malformed:
            case LineKind::Other: ++count; break;
            case LineKind::Entry:
                if (!firmware.has_entry(document.bytes(line.key))) ++count;
                break;
        }
    }
    return count;
}

std::optional<std::uint32_t> firmware_claim(const Document& document) {
    for (const auto& line : document.lines) {
        if (line.kind != LineKind::Comment) continue;
        // The first comment that yields a claim wins. Comments that do not fit the form are
        // skipped, so a later one can still claim a version.
        if (auto claim = claim_of(document.content(line))) return claim;
    }
    return std::nullopt;
}

std::expected<FileView, issue::FileIssue> open(std::string_view bytes,
                                               const options::profile::FirmwareProfile& firmware) {
    // The header is read from the raw bytes before parsing. A TooLarge refusal becomes
    // FileIssue::TooLarge, and every other refusal becomes MissingHeader.
    auto header = options::patch::read_header(bytes);
    if (!header) {
        return std::unexpected(header.error().kind() == Refusal::Kind::TooLarge ? issue::FileIssue::TooLarge
                                                                                : issue::FileIssue::MissingHeader);
    }
    Document document = Document::parse(bytes);
    FileView view;
    view.header = std::move(*header);
    // One SettingState per catalog entry, in catalog order, all read from the single parsed
    // document.
    for (const auto& entry : firmware.entries) {
        view.settings.push_back(
            SettingState{std::string(entry.key), current_of(document, firmware, entry.key)});
    }
    view.sha256 = options::digest::Sha256Digest::of(bytes);
    view.size = bytes.size();
    view.firmware = firmware_claim(document);
    view.unknown_lines = unknown_lines(document, firmware);
    return view;
}

}  // namespace tessal_morphagene::settings::view
