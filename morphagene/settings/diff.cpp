/*
 * Previews what writing a settings profile into a pinned file would do. The size, the digest pin
 * and the header are checked first, and each failure refuses alone. Every entry is then checked on
 * its own and against where its key stands in the tokenized file, gathering at most one issue per
 * entry. Only when nothing is found is the patch applied, and its edits become rows and byte
 * counts. The helpers below map the patch layer's Refusal kinds onto the settings Issue kinds, so
 * a refusal reads the same at either stage.
 */
#include "morphagene/settings/diff.hpp"

#include "morphagene/options/patch.hpp"
#include "morphagene/options/tokenizer.hpp"
#include "morphagene/settings/view.hpp"

namespace tessal_morphagene::settings::diff {
namespace {

using issue::EntryIssue;
using issue::FileIssue;
using issue::Issue;
using options::patch::Refusal;
namespace refusal = options::patch::refusal;

// A file issue is always the whole refusal, a list of exactly one.
std::unexpected<std::vector<Issue>> file_issue(FileIssue which) {
    return std::unexpected(std::vector<Issue>{Issue{which}});
}

// lines is filled only for DuplicateKeyInFile and line only for AmbiguousLine; both stay empty or
// zero otherwise.
Issue entry(std::string key, EntryIssue::Kind kind, std::vector<std::size_t> lines = {}, std::size_t line = 0) {
    return Issue{Issue::Entry{std::move(key), EntryIssue{kind, std::move(lines), line}}};
}

// A refusal of the file's line for a key that passed its own checks.
std::optional<Issue> line_issue(const Refusal& why, const std::string& key) {
    if (why.as<refusal::KeyAbsent>()) return entry(key, EntryIssue::Kind::KeyAbsent);
    if (const auto* r = why.as<refusal::DuplicateKeyInFile>()) {
        return entry(key, EntryIssue::Kind::DuplicateKeyInFile, r->lines);
    }
    if (const auto* r = why.as<refusal::AmbiguousLine>()) return entry(key, EntryIssue::Kind::AmbiguousLine, {}, r->line);
    // Any other refusal gives nullopt, and preview then records nothing for that entry.
    return std::nullopt;
}

// Steps before the patch find all of these first; a refusal of the patch
// still maps onto the same kinds.
Issue issue_of(const Refusal& why) {
    using K = Refusal::Kind;
    // Detail alternatives without a key member give an empty string; only the entry kinds below
    // call this.
    auto key_of = [&]() -> std::string {
        return std::visit(
            [](const auto& r) -> std::string {
                if constexpr (requires { r.key; }) {
                    return r.key;
                } else {
                    return {};
                }
            },
            why.detail);
    };
    switch (why.kind()) {
        case K::TooLarge: return Issue{FileIssue::TooLarge};
        case K::Stale: return Issue{FileIssue::Stale};
        case K::MissingHeader: return Issue{FileIssue::MissingHeader};
        case K::HeaderKey:
        case K::UnknownKey: return entry(key_of(), EntryIssue::Kind::UnknownKey);
        case K::DuplicateChange: return entry(key_of(), EntryIssue::Kind::DuplicateEntry);
        case K::InvalidValue: return entry(key_of(), EntryIssue::Kind::Malformed);
        case K::OutOfRange: return entry(key_of(), EntryIssue::Kind::OutOfRange);
        case K::KeyAbsent:
        case K::DuplicateKeyInFile:
        // This relies on line_issue recognising each of these three kinds, since the optional is
        // dereferenced unchecked.
        case K::AmbiguousLine: return *line_issue(why, key_of());
    }
    // Reached only for a kind value that no case names.
    return Issue{FileIssue::MissingHeader};
}

}  // namespace

std::expected<Diff, std::vector<Issue>> preview(std::string_view bytes, const options::digest::Sha256Digest& pin,
                                                std::span<const profile::ProfileEntry> entries,
                                                const options::profile::FirmwareProfile& firmware) {
    // The order matters: size, then digest, then header, each returning at once. A stale pin
    // therefore answers alone whatever the entries hold.
    if (bytes.size() > options::patch::kFileLimit) return file_issue(FileIssue::TooLarge);
    if (options::digest::Sha256Digest::of(bytes) != pin) return file_issue(FileIssue::Stale);
    auto document = options::tokenizer::Document::parse(bytes);
    // Empty bytes parse to no lines and are refused here as MissingHeader.
    if (document.lines.empty() || document.lines.front().kind != options::tokenizer::LineKind::Header) {
        return file_issue(FileIssue::MissingHeader);
    }

    std::vector<Issue> issues;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // An entry with its own problem is not looked up in the file, so each entry gets at most
        // one issue.
        if (auto own = profile::entry_issue(entries, i, firmware.keys)) {
            issues.push_back(Issue{Issue::Entry{e.key, std::move(*own)}});
            continue;
        }
        // The key is known and the file has its header, so of reading the
        // current value only where the key's line stands can fail; a current
        // value that is itself bad is no issue, as the profile replaces it.
        auto line = options::patch::locate(document, e.key);
        if (!line) {
            if (auto problem = line_issue(line.error(), e.key)) issues.push_back(std::move(*problem));
        }
    }
    // All entries are examined before refusing, so the list holds every faulty entry in entry
    // order.
    if (!issues.empty()) return std::unexpected(std::move(issues));

    std::vector<options::patch::Change> changes;
    changes.reserve(entries.size());
    for (const auto& e : entries) changes.push_back({e.key, e.value});
    // apply is given the same pin and firmware and checks again; any refusal it still makes is
    // mapped to a single issue.
    auto patched = options::patch::apply(bytes, pin, changes, firmware);
    if (!patched) return std::unexpected(std::vector<Issue>{issue_of(patched.error())});

    Diff diff;
    for (const auto& edit : patched->edits) {
        // Only edits for keys the firmware has an entry for become rows.
        if (!firmware.has_entry(edit.key)) continue;
        // A located value token is printable ASCII, so it is already text.
        diff.rows.push_back(Row{edit.before, edit.after, edit.key, edit.line});
        // An unchanged value keeps its row but adds no bytes. For example, "20.00000" to "2.00000"
        // adds 8 replaced and 7 written.
        if (edit.before != edit.after) {
            diff.bytes_replaced += edit.before.size();
            diff.bytes_written += edit.after.size();
        }
    }
    diff.sha256_before = pin;
    diff.sha256_after = patched->sha256;
    diff.size_before = bytes.size();
    diff.size_after = patched->bytes.size();
    // Floored at zero. A catalog of 12 entries with one row leaves 11.
    diff.untouched = firmware.entries.size() > diff.rows.size() ? firmware.entries.size() - diff.rows.size() : 0;
    // Counted on the original document, not the patched bytes.
    diff.unknown_lines = view::unknown_lines(document, firmware);
    return diff;
}

}  // namespace tessal_morphagene::settings::diff
