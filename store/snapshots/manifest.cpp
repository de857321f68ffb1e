/*
 * Looks up wire names by indexing the shape tables, checks a manifest's rules, and computes the
 * content digest of its entries. `validate` tests the schema, then entry order, then clutter
 * order, then the rules of the completion state, and returns only the first broken rule. For a
 * complete manifest it recomputes `content_digest` from the entries and compares it with the
 * stored one. The digest feeds a fixed tag and then one NUL-separated record per entry, each
 * ending in its path and a line feed.
 */
#include "store/snapshots/manifest.hpp"
#include "store/snapshots/manifest_shape.hpp"

#include "reel/overload.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tessal_store::snapshots::manifest {

using tessal_reel::Overload;

// The enum's numeric value is the table index, so the order of `SkipKind` must match the order of
// `skip_names`.
std::string_view wire_name(SkipKind kind) { return shape::skip_names[static_cast<std::size_t>(kind)]; }

std::string_view wire_name(ClutterKind kind) { return shape::clutter_names[static_cast<std::size_t>(kind)]; }

const std::string& path_of(const Entry& entry) {
    return std::visit([](const auto& e) -> const std::string& { return e.path; }, entry);
}

namespace {

StoreError refused(std::string_view text) { return StoreError{StoreError::InvalidManifest{std::string(text)}}; }

// Each path above the one before it, by bytes, a prefix before what it begins.
template <class List, class Path>
bool strictly_increasing(const List& list, Path path) {
    // Equal neighbours fail the test, so duplicate paths are refused; a list of zero or one item
    // always passes.
    for (std::size_t i = 1; i < list.size(); ++i)
        if (!(std::string_view(path(list[i - 1])) < std::string_view(path(list[i])))) return false;
    return true;
}

}  // namespace

std::expected<void, StoreError> Manifest::validate() const {
    if (schema != error::supported_schema) return std::unexpected(refused(invalid::schema));
    if (!strictly_increasing(entries, [](const Entry& e) -> const std::string& { return path_of(e); }))
        return std::unexpected(refused(invalid::order));
    if (!strictly_increasing(clutter, [](const ClutterEntry& c) -> const std::string& { return c.path; }))
        return std::unexpected(refused(invalid::order));
    if (std::holds_alternative<Complete>(completion)) {
        for (const auto& e : entries)
            if (std::holds_alternative<entry::Skipped>(e)) return std::unexpected(refused(invalid::skipped));
        // A missing stored digest compares unequal to the computed one, so a complete manifest
        // without a digest is refused here.
        if (content_digest != manifest::content_digest(entries)) return std::unexpected(refused(invalid::digest));
    } else {
        const auto& reasons = std::get<Partial>(completion).reasons;
        // Zero reasons or more than 65 are both refused.
        if (reasons.empty() || reasons.size() > most_reasons) return std::unexpected(refused(invalid::reasons));
        if (content_digest) return std::unexpected(refused(invalid::partial_digest));
    }
    return {};
}

Sha256 content_digest(std::span<const Entry> entries) {
    static constexpr std::string_view tag = "tessal.snapshot.content.v1\n";
    Hasher hasher;
    hasher.update(tag);
    std::string record;
    for (const auto& e : entries) {
        record.clear();
        std::visit(Overload{
                       [&](const entry::File& f) {
                           // Twenty characters hold the widest `uint64_t` in decimal, so
                           // `to_chars` always fits.
                           char size[20];
                           const auto end = std::to_chars(size, size + sizeof size, f.size).ptr;
                           record += "F";
                           record += '\0';
                           record.append(size, end);
                           record += '\0';
                           f.sha256.append_hex(record);
                           record += '\0';
                       },
                       [&](const entry::Directory&) {
                           record += "D";
                           record += '\0';
                       },
                       [&](const entry::Skipped& s) {
                           record += "S";
                           record += '\0';
                           record += wire_name(s.reason);
                           record += '\0';
                       },
                   },
                   e);
        // A file of size 5 at "a/b" gives "F", NUL, "5", NUL, the hex digest, NUL, then "a/b" and
        // a line feed.
        record += path_of(e);
        record += '\n';
        hasher.update(record);
    }
    return std::move(hasher).finish();
}

std::string ReadFailure::text() const {
    if (!line || !column) return message;
    return fmt::format("{} at line {} column {}", message, *line, *column);
}

}  // namespace tessal_store::snapshots::manifest
