#include "morphagene/options/patch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tessal_morphagene::options::patch {
namespace {

using tokenizer::Document;
using tokenizer::LineKind;

// The literal "header" or any all-digit key, such as "1" or "45875", addresses the header; an
// empty key does not.
bool is_header_key(std::string_view key) {
    if (key == "header") return true;
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Size is checked before parsing; no lines, or a first line that is not a Header, gives
// MissingHeader.
std::expected<Document, Refusal> parse_with_header(std::string_view bytes) {
    if (bytes.size() > kFileLimit) return std::unexpected(Refusal{refusal::TooLarge{bytes.size()}});
    Document doc = Document::parse(bytes);
    if (doc.lines.empty() || doc.lines.front().kind != LineKind::Header) {
        return std::unexpected(Refusal{refusal::MissingHeader{}});
    }
    return doc;
}

// std::visit needs an overload for every refusal alternative, so a new alternative needs a message
// here too.
struct TextVisitor {
    std::string operator()(const refusal::TooLarge& r) const {
        return fmt::format("options.txt is {} bytes, over the {}-byte limit; it is not read", r.size,
                           r.limit);
    }
    std::string operator()(const refusal::Stale& r) const {
        return fmt::format(
            "options.txt is not the file that was read: expected SHA-256 {}, found {}",
            r.expected.to_hex(), r.found.to_hex());
    }
    std::string operator()(const refusal::MissingHeader&) const {
        return "line 1 is not a header line (digits such as `1 45875 0`), so this file is not "
               "patched";
    }
    std::string operator()(const refusal::HeaderKey& r) const {
        return fmt::format("`{}` addresses the header line, which is never edited", r.key);
    }
    std::string operator()(const refusal::UnknownKey& r) const {
        return fmt::format("`{}` is not a key in this firmware profile", r.key);
    }
    std::string operator()(const refusal::DuplicateChange& r) const {
        return fmt::format("`{}` is changed more than once in one request", r.key);
    }
    std::string operator()(const refusal::InvalidValue& r) const {
        return fmt::format("`{}` is not a valid value for `{}`: {}", r.value, r.key, r.reason);
    }
    std::string operator()(const refusal::OutOfRange& r) const {
        return fmt::format("`{}` is out of range for `{}`; allowed: {}", r.value, r.key, r.allowed);
    }
    std::string operator()(const refusal::KeyAbsent& r) const {
        return fmt::format("the file has no `{}` line to patch", r.key);
    }
    std::string operator()(const refusal::DuplicateKeyInFile& r) const {
        return fmt::format("`{}` appears on lines {}; refusing to guess which one the module reads",
                           r.key, fmt::join(r.lines, ", "));
    }
    std::string operator()(const refusal::AmbiguousLine& r) const {
        return fmt::format(
            "line {} starts with `{}` but is not `key value [//comment]`; refusing to guess its "
            "value",
            r.line, r.key);
    }
};

}  // namespace

std::string Refusal::text() const { return std::visit(TextVisitor{}, detail); }

// A check failure with a reason becomes InvalidValue carrying it; without one it is OutOfRange
// with the spec's allowed text.
Refusal value_refusal(const profile::KeySpec& spec, std::string_view value,
                      std::optional<std::string_view> reason) {
    if (reason) {
        return Refusal{refusal::InvalidValue{std::string(spec.key), std::string(value), std::string(*reason)}};
    }
    return Refusal{refusal::OutOfRange{std::string(spec.key), std::string(value), profile::allowed_text(spec)}};
}

// No mention gives KeyAbsent, several give DuplicateKeyInFile with one-based line numbers, and a
// single mention that is not exact or not an Entry gives AmbiguousLine.
std::expected<tokenizer::Line, Refusal> locate(const Document& document, std::string_view key) {
    std::vector<tokenizer::KeyMention> mentions = document.key_mentions(key);
    if (mentions.empty()) return std::unexpected(Refusal{refusal::KeyAbsent{std::string(key)}});
    if (mentions.size() > 1) {
        std::vector<std::size_t> lines;
        lines.reserve(mentions.size());
        for (const auto& m : mentions) lines.push_back(m.line + 1);
        return std::unexpected(Refusal{refusal::DuplicateKeyInFile{std::string(key), std::move(lines)}});
    }
    const tokenizer::Line& line = document.lines[mentions.front().line];
    if (!mentions.front().exact || line.kind != LineKind::Entry) {
        return std::unexpected(Refusal{refusal::AmbiguousLine{std::string(key), line.index + 1}});
    }
    return line;
}

std::expected<Patched, Refusal> apply(std::string_view bytes, const digest::Sha256Digest& pin,
                                      const std::vector<Change>& changes,
                                      const profile::FirmwareProfile& firmware) {
    // Size and pin are checked on the raw bytes before parsing, so a changed file is refused as
    // Stale without being read as options.
    if (bytes.size() > kFileLimit) return std::unexpected(Refusal{refusal::TooLarge{bytes.size()}});
    digest::Sha256Digest found = digest::Sha256Digest::of(bytes);
    if (found != pin) return std::unexpected(Refusal{refusal::Stale{pin, found}});
    auto doc = parse_with_header(bytes);
    if (!doc) return std::unexpected(doc.error());

    std::vector<Edit> edits;
    edits.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        if (is_header_key(change.key)) return std::unexpected(Refusal{refusal::HeaderKey{change.key}});
        const profile::KeySpec* spec = firmware.key(change.key);
        if (spec == nullptr) return std::unexpected(Refusal{refusal::UnknownKey{change.key}});
        // Each key is compared only with earlier changes, so the second occurrence raises
        // DuplicateChange.
        for (std::size_t j = 0; j < i; ++j) {
            if (changes[j].key == change.key) {
                return std::unexpected(Refusal{refusal::DuplicateChange{change.key}});
            }
        }
        auto value = profile::check_value(*spec, change.value);
        if (!value) return std::unexpected(value_refusal(*spec, change.value, value.error().reason));
        auto line = locate(*doc, change.key);
        if (!line) return std::unexpected(line.error());
        edits.push_back(Edit{change.key, std::string(doc->bytes(line->value)), value->to_text(),
                             line->index + 1, line->value.start, line->value.end});
    }
    // Splicing walks the file front to back, so edits are ordered by start offset; equal starts
    // keep request order.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start < b.start; });

    std::size_t added = 0;
    for (const Edit& edit : edits) added += edit.after.size();
    Patched out;
    out.bytes.reserve(bytes.size() + added);
    std::size_t from = 0;
    // Copies the bytes from the previous edit's end to this edit's start, then the new value: "a
    // 1\n" with value span [2, 3) and after "5" becomes "a 5\n".
    for (const Edit& edit : edits) {
        out.bytes.append(bytes.substr(from, edit.start - from));
        out.bytes.append(edit.after);
        from = edit.end;
    }
    out.bytes.append(bytes.substr(from));
    out.edits = std::move(edits);
    out.sha256 = digest::Sha256Digest::of(out.bytes);
    return out;
}

// Splits the header's content on runs of spaces and tabs: "1 45875 0" gives three fields, extra
// blanks add none, and an empty line gives none.
std::expected<std::vector<std::string>, Refusal> read_header(std::string_view bytes) {
    auto doc = parse_with_header(bytes);
    if (!doc) return std::unexpected(doc.error());
    std::string_view content = doc->content(doc->lines.front());
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < content.size()) {
        while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < content.size() && content[i] != ' ' && content[i] != '\t') ++i;
        if (i > start) fields.emplace_back(content.substr(start, i - start));
    }
    return fields;
}

// The stored token is checked against the spec as a request would be, so a malformed value on disk
// comes back as InvalidValue or OutOfRange.
std::expected<profile::SettingValue, Refusal> read_value(std::string_view bytes,
                                                         const profile::FirmwareProfile& firmware,
                                                         std::string_view key) {
    auto doc = parse_with_header(bytes);
    if (!doc) return std::unexpected(doc.error());
    const profile::KeySpec* spec = firmware.key(key);
    if (spec == nullptr) return std::unexpected(Refusal{refusal::UnknownKey{std::string(key)}});
    auto line = locate(*doc, key);
    if (!line) return std::unexpected(line.error());
    std::string_view token = doc->bytes(line->value);
    auto value = profile::check_value(*spec, token);
    if (!value) return std::unexpected(value_refusal(*spec, token, value.error().reason));
    return *value;
}

}  // namespace tessal_morphagene::options::patch
