/*
 * Builds, for each snapshot, a listing that groups content entries under their case-folded path
 * and sets macOS bookkeeping aside, then walks the two listings' sorted keys together to make rows
 * from the entries under each key. Partial-snapshot reasons mark single paths, or the whole
 * volume, as unsettled, which turns an otherwise unchanged row into an unsettled one. After the
 * rows are sorted by exact path, each gets its sidecar flag before explain runs, since the writer
 * judgement reads that flag. Bookkeeping differences are then counted by a second merge walk over
 * exact paths.
 */
#include "store/returns/compare.hpp"

#include "store/returns/explain.hpp"
#include "platform/utf8.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>

namespace tessal_store::returns::compare {

namespace {

using change::RowStatus;
using snapshots::manifest::Partial;
namespace entry = snapshots::manifest::entry;
namespace reason = snapshots::manifest::reason;

// The character's full upper case when it is one character.
std::optional<char32_t> single_upper(char32_t c) {
    // A scalar takes at most two UTF-16 units, so two are enough for the append.
    UChar source[2];
    std::int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
    // Room for a multi-unit upper case; a result longer than eight units makes ICU report a buffer
    // overflow, which fails below and leaves the character as it is.
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language's own rules.
    const std::int32_t got = u_strToUpper(upper, 8, source, length, "", &status);
    // On failure or an empty result the caller keeps the character's original bytes.
    if (U_FAILURE(status) || got <= 0) return std::nullopt;
    std::int32_t at = 0;
    UChar32 first = 0;
    // Reads one code point from the result; units left after it mean the upper case is several
    // characters (ß gives SS), which is refused.
    U16_NEXT(upper, at, got, first);
    if (at != got) return std::nullopt;
    return static_cast<char32_t>(first);
}

// A snapshot is partial when its completion holds the Partial alternative.
bool partial(const Manifest& manifest) { return std::holds_alternative<Partial>(manifest.completion); }

// Visitor applying one partial reason to a listing: reasons naming a path mark that path's folded
// form unsettled, whole-volume reasons mark everything, and skipped entries add nothing to the
// unsettled set.
struct ReasonPath {
    Listing& listing;
    void operator()(const reason::ChangedDuringCapture& r) const { listing.unsettled.insert(folded(r.path)); }
    void operator()(const reason::AppearedDuringCapture& r) const { listing.unsettled.insert(folded(r.path)); }
    void operator()(const reason::VanishedDuringCapture& r) const { listing.unsettled.insert(folded(r.path)); }
    void operator()(const reason::Unreadable& r) const { listing.unsettled.insert(folded(r.path)); }
    void operator()(const reason::UnsettledTimestamp& r) const { listing.unsettled.insert(folded(r.path)); }
    void operator()(const reason::VolumeLost&) const { listing.all_unsettled = true; }
    void operator()(const reason::VolumeChanged&) const { listing.all_unsettled = true; }
    void operator()(const reason::MoreReasons&) const { listing.all_unsettled = true; }
    void operator()(const reason::SkippedEntries&) const {}
};

// Stands for the side of a pair that has no item.
const Listing::Item* none = nullptr;

// The rows of one folded path: exact pairs first, then one left-over item on
// each side paired, else every left-over item alone.
void rows_of(const std::vector<Listing::Item>& b, const std::vector<Listing::Item>& a, bool unsettled,
             std::vector<Row>& out) {
    std::vector<std::pair<const Listing::Item*, const Listing::Item*>> pairs;
    std::vector<bool> a_taken(a.size(), false);
    std::vector<const Listing::Item*> b_left;
    // Each B item pairs with the first A item of exactly the same path; B items with no exact
    // match are left over.
    for (const auto& item : b) {
        auto match = std::find_if(a.begin(), a.end(), [&](const Listing::Item& x) { return x.path == item.path; });
        if (match == a.end()) {
            b_left.push_back(&item);
            continue;
        }
        pairs.emplace_back(&item, &*match);
        a_taken[static_cast<std::size_t>(match - a.begin())] = true;
    }
    // Items of A that no item of B names exactly.
    std::vector<const Listing::Item*> a_left;
    // A items that no B item names exactly are left over too.
    for (std::size_t k = 0; k < a.size(); ++k) {
        const bool exact = std::any_of(b.begin(), b.end(), [&](const Listing::Item& x) { return x.path == a[k].path; });
        if (!exact) a_left.push_back(&a[k]);
    }
    // Only one left-over on each side is taken as one file whose case changed. With before a.wav
    // and A.WAV and after a.WAV, two are left on B's side, so no pairing can be chosen and all
    // three become separate missing and added rows.
    if (b_left.size() == 1 && a_left.size() == 1) {
        pairs.emplace_back(b_left[0], a_left[0]);
    } else {
        for (const auto* item : b_left) pairs.emplace_back(item, none);
        for (const auto* item : a_left) pairs.emplace_back(none, item);
    }
    for (const auto& [before, after] : pairs) {
        Row row;
        // A row is named by the later path when there is one, so a case-changed file shows its new
        // name.
        row.path = after != nullptr ? after->path : before->path;
        row.kind = change::CardFile::of(row.path);
        if (before != nullptr) row.before = before->digest;
        if (after != nullptr) row.after = after->digest;
        row.unsettled = unsettled;
        // A present side without a digest makes the row not_read. Changed digests stay changed
        // even when unsettled, with only the row's flag set; equal digests under an unsettled path
        // become unsettled instead of unchanged.
        if (before == nullptr) row.status = after->digest ? RowStatus::added : RowStatus::not_read;
        else if (after == nullptr) row.status = before->digest ? RowStatus::missing : RowStatus::not_read;
        else if (!before->digest || !after->digest) row.status = RowStatus::not_read;
        else if (*before->digest != *after->digest) row.status = RowStatus::changed;
        else row.status = unsettled ? RowStatus::unsettled : RowStatus::unchanged;
        out.push_back(std::move(row));
    }
}

}  // namespace

// Decodes the path scalar by scalar: ASCII bytes are upper-cased directly, which matches the full
// mapping for them, a byte that does not start valid UTF-8 is copied alone and decoding resumes at
// the next byte, and any other scalar becomes its one-character upper case or keeps its original
// bytes.
std::string folded(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t at = 0;
    while (at < path.size()) {
        const auto byte = static_cast<unsigned char>(path[at]);
        if (byte < 0x80) {
            out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : static_cast<char>(byte));
            ++at;
            continue;
        }
        const std::size_t start = at;
        char32_t c = 0;
        if (!tessal_platform::utf8::next_scalar(path, at, c)) {
            out.push_back(path[at++]);  // not UTF-8: kept as it is
            continue;
        }
        if (auto upper = single_upper(c)) tessal_platform::utf8::append(out, *upper);
        else out.append(path.substr(start, at - start));
    }
    return out;
}

// Bookkeeping is checked before folders are skipped, so bookkeeping folders such as .Trashes are
// counted with size 0 and no digest. Every other non-folder entry goes under its folded path, with
// no digest unless it is a read file, so skipped entries become not_read rows.
Listing Listing::of(const Manifest& manifest) {
    Listing listing;
    for (const auto& e : manifest.entries) {
        const std::string& path = snapshots::manifest::path_of(e);
        const auto* file = std::get_if<entry::File>(&e);
        if (card_file::is_macos_bookkeeping(path)) {
            // insert_or_assign lets a later entry of the same exact path replace an earlier one.
            listing.bookkeeping.insert_or_assign(path, file != nullptr ? Recorded{file->size, file->sha256} : Recorded{0, std::nullopt});
            continue;
        }
        if (std::holds_alternative<entry::Directory>(e)) continue;
        listing.content[folded(path)].push_back(
            Item{path, file != nullptr ? std::optional<Sha256>(file->sha256) : std::nullopt});
    }
    // Clutter entries join the bookkeeping and replace a manifest entry of the same exact path.
    for (const auto& clutter : manifest.clutter)
        listing.bookkeeping.insert_or_assign(clutter.path, Recorded{clutter.size, clutter.sha256});
    if (const auto* p = std::get_if<Partial>(&manifest.completion))
        for (const auto& r : p->reasons) std::visit(ReasonPath{listing}, r);
    // The map is walked in exact path order and emplace keeps the first value, so among paths that
    // fold alike the smallest exact path wins.
    for (const auto& [path, recorded] : listing.bookkeeping) listing.bookkeeping_folded.emplace(folded(path), recorded);
    return listing;
}

// Builds the "._" name in the file's own folder, so "sub/take.wav" looks for "sub/._take.wav", and
// compares folded, so a recorded "sub/._TAKE.WAV" matches.
bool Listing::sidecar_changed(const Listing& before, const Listing& after, std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string sidecar;
    if (slash == std::string_view::npos) {
        sidecar = "._";
        sidecar.append(path);
    } else {
        sidecar.append(path.substr(0, slash));
        sidecar.append("/._");
        sidecar.append(path.substr(slash + 1));
    }
    const std::string key = folded(sidecar);
    const auto later = after.bookkeeping_folded.find(key);
    // Without a later sidecar the answer is false, even when the earlier snapshot had one.
    if (later == after.bookkeeping_folded.end()) return false;
    const auto earlier = before.bookkeeping_folded.find(key);
    // A sidecar counts when it is new, or when its size or digest differs from the earlier one.
    return earlier == before.bookkeeping_folded.end() || earlier->second != later->second;
}

std::expected<Changes, CompareError> compare(const Manifest& before, const BlobStore& before_blobs,
                                             const Manifest& after, const BlobStore& after_blobs,
                                             const change::Context& context) {
    // The UUID is compared byte for byte, so a UUID differing only in case counts as another card,
    // as does a different media size.
    if (before.volume.uuid != after.volume.uuid || before.volume.media_bytes != after.volume.media_bytes)
        return std::unexpected(CompareError::DifferentCards);
    const Listing b = Listing::of(before);
    const Listing a = Listing::of(after);

    Changes changes;
    // Stands in for the side that lacks a key.
    static const std::vector<Listing::Item> nothing;
    auto x = b.content.begin(), y = a.content.begin();
    // Merge over the two sorted maps of folded paths: each key is visited once, with the items of
    // whichever sides have it.
    while (x != b.content.end() || y != a.content.end()) {
        const std::string* key = nullptr;
        const std::vector<Listing::Item>* items_b = &nothing;
        const std::vector<Listing::Item>* items_a = &nothing;
        if (y == a.content.end() || (x != b.content.end() && x->first < y->first)) {
            key = &x->first;
            items_b = &(x++)->second;
        } else if (x == b.content.end() || y->first < x->first) {
            key = &y->first;
            items_a = &(y++)->second;
        } else {
            key = &x->first;
            items_b = &(x++)->second;
            items_a = &(y++)->second;
        }
        // A whole-volume reason on either side, or either side naming this folded path, unsettles
        // every row made for the key.
        const bool unsettled =
            b.all_unsettled || a.all_unsettled || b.unsettled.contains(*key) || a.unsettled.contains(*key);
        rows_of(*items_b, *items_a, unsettled, changes.rows);
    }
    // Sorting by exact path is byte order, so upper-case names come before lower-case ones; stable
    // sorting keeps rows that share a path in merge order.
    std::stable_sort(changes.rows.begin(), changes.rows.end(),
                     [](const Row& p, const Row& q) { return p.path < q.path; });
    // Set before explaining, because the writer judgement reads the sidecar flag.
    for (auto& row : changes.rows) row.explanation.mac_sidecar = Listing::sidecar_changed(b, a, row.path);
    explain::explain(changes.rows, before_blobs, after_blobs, context);

    // A path present on one side only, or recorded with a different size or digest, counts once.
    std::uint64_t differing = 0;
    auto p = b.bookkeeping.begin(), q = a.bookkeeping.begin();
    while (p != b.bookkeeping.end() || q != a.bookkeeping.end()) {
        if (q == a.bookkeeping.end() || (p != b.bookkeeping.end() && p->first < q->first)) {
            ++differing;
            ++p;
        } else if (p == b.bookkeeping.end() || q->first < p->first) {
            ++differing;
            ++q;
        } else {
            if (p->second != q->second) ++differing;
            ++p;
            ++q;
        }
    }
    // The count saturates at the largest 32-bit value instead of wrapping.
    changes.bookkeeping =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(differing, std::numeric_limits<std::uint32_t>::max()));
    changes.before_partial = partial(before);
    changes.after_partial = partial(after);
    return changes;
}

}  // namespace tessal_store::returns::compare
