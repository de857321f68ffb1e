// `project.reels` and `project.reel`: the document's reels in their order,
// and the six changes of that list, with Undo Remove Reel. The reels live on
// the reel session's shelf; the card sets that hold them, in the held project.
#include "host/protocol/project/reel_list.hpp"

#include "reel/compile.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::reel_list {

using reels::ReelRefusal;
using tessal_reel::Arrangement;
using tessal_reel::ReelId;
using tessal_reel::ReelRevision;
using tessal_reel::RevisionId;
using tessal_reel::Overload;
using Refusal = ReelRefusal;

namespace {

// Cap on the shelf's length: New, Duplicate and Restore are refused with too_many_reels once it is
// reached. It equals reels::max_rows, so a shelf kept to this cap fits in list's rows.
constexpr std::size_t max_reels = 256;

// Linear search by id in shelf order; yields the index, or nullopt when no entry carries that id,
// which each change turns into unknown_reel.
std::optional<std::size_t> find(const reel::shelf::Shelf& shelf, std::uint32_t reel) {
    for (std::size_t i = 0; i < shelf.reels.size(); ++i)
        if (shelf.reels[i].id.get() == reel) return i;
    return std::nullopt;
}

std::uint32_t edited_id(const domain::ReelSession& s) {
    // shelf.current() is the index of the reel under edit; its id goes through wire::capped for
    // the 32-bit edited field of the answer.
    return wire::capped(s.shelf.reels[s.shelf.current()].id.get());
}

// Puts the entry at `k` under edit; the one under edit keeps its steps.
void choose_at(domain::ReelSession& s, std::size_t k) {
    // The live arrangement is held in the session itself and the entry under edit stores none; the
    // swap keeps that rule. The old one's live arrangement is parked in its entry, entry k's is
    // moved out, and the reset empties entry k, since a moved-from optional still holds a value.
    // Choosing the reel already under edit returns before commit(). Precondition: k is a valid
    // index other than current, so entry k has a stored arrangement to dereference.
    const std::size_t current = s.shelf.current();
    if (k == current) return;
    s.shelf.reels[current].arrangement = std::move(s.arrangement);
    s.arrangement = std::move(*s.shelf.reels[k].arrangement);
    s.shelf.reels[k].arrangement.reset();
    s.commit();
}

// The next reel id, used up whether or not the change goes on.
std::optional<std::uint64_t> draw(reel::shelf::Shelf& shelf) {
    // Ids 0 and all-ones are never handed out, and then next is left unchanged, so every later
    // draw is refused too. Example: next 7 gives 7 and leaves 8. Because the id is taken before
    // the arrangement is built, a New or Duplicate refused later still skips that id.
    const std::uint64_t id = shelf.next;
    if (id == 0 || id == ~std::uint64_t{0}) return std::nullopt;
    shelf.next = id + 1;
    return id;
}

// A name cut to at most 250 bytes at a character boundary, then " copy".
std::string copy_name(const std::string& name) {
    // UTF-8 continuation bytes match 10xxxxxx; stepping back over them puts the cut before a
    // character's lead byte. Example: for a 252-byte name whose 3-byte character starts at byte
    // 249, byte 250 is a continuation byte, so end becomes 249 and 249 bytes plus " copy" remain,
    // 254 in all. A name of 250 bytes or fewer is kept whole, since end equals its size; the
    // result is at most 255 bytes.
    std::size_t end = std::min<std::size_t>(name.size(), 250);
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end) + " copy";
}

// Applies one change to the session and yields the reel id it made or named. Each refusal is
// returned before the shelf's list, names or removed stack change; only draw's advance of
// shelf.next outlasts a refused New or Duplicate.
std::expected<std::uint32_t, Refusal> change_in(domain::ReelSession& s, const reels::ReelChange& change) {
    auto& shelf = s.shelf;
    return std::visit(
        Overload{
            [&](const reels::change::Choose& c) -> std::expected<std::uint32_t, Refusal> {
                auto k = find(shelf, c.reel);
                if (!k) return std::unexpected(Refusal::unknown_reel);
                choose_at(s, *k);
                return c.reel;
            },
            [&](const reels::change::New&) -> std::expected<std::uint32_t, Refusal> {
                // The cap is checked before draw, so a full shelf uses up no id.
                if (shelf.reels.size() >= max_reels) return std::unexpected(Refusal::too_many_reels);
                auto id = draw(shelf);
                if (!id) return std::unexpected(Refusal::exhausted);
                // A fresh reel is revision 1 with no splices, built on the profile of the
                // arrangement under edit, and goes in at the end of the list through
                // insert_edited.
                auto revision = ReelRevision::make(ReelId::issued(*id), RevisionId::issued(1), {});
                if (!revision) return std::unexpected(Refusal::exhausted);
                auto arrangement = Arrangement::make(std::move(*revision), s.arrangement.profile());
                if (!arrangement) return std::unexpected(Refusal::exhausted);
                s.insert_edited(shelf.reels.size(), ReelId::issued(*id), std::nullopt, std::move(*arrangement));
                return wire::capped(*id);
            },
            [&](const reels::change::Duplicate& c) -> std::expected<std::uint32_t, Refusal> {
                auto k = find(shelf, c.reel);
                if (!k) return std::unexpected(Refusal::unknown_reel);
                if (shelf.reels.size() >= max_reels) return std::unexpected(Refusal::too_many_reels);
                auto id = draw(shelf);
                if (!id) return std::unexpected(Refusal::exhausted);
                // The reel under edit has no stored arrangement, so duplicating it copies the
                // session's live one instead.
                const Arrangement& source = shelf.reels[*k].arrangement ? *shelf.reels[*k].arrangement : s.arrangement;
                // Only the current revision's splices go into the copy, as its revision 1. A
                // next_splice of 0 is refused as exhausted before any revision is built; otherwise
                // the value goes to with_watermarks along with those splices.
                const std::uint64_t next_splice = source.log().next_splice();
                if (next_splice == 0) return std::unexpected(Refusal::exhausted);
                auto revision =
                    ReelRevision::make(ReelId::issued(*id), RevisionId::issued(1), source.current().splices());
                if (!revision) return std::unexpected(Refusal::exhausted);
                auto arrangement = Arrangement::with_watermarks(std::move(*revision), next_splice, 2, source.profile());
                if (!arrangement) return std::unexpected(Refusal::exhausted);
                std::optional<std::string> name;
                // An unnamed source gives an unnamed copy, a named one its name through copy_name;
                // the copy goes right after its source, at k + 1.
                if (shelf.reels[*k].name) name = copy_name(*shelf.reels[*k].name);
                s.insert_edited(*k + 1, ReelId::issued(*id), std::move(name), std::move(*arrangement));
                return wire::capped(*id);
            },
            [&](const reels::change::Rename& c) -> std::expected<std::uint32_t, Refusal> {
                std::optional<std::string> name;
                // An empty label clears the name; any other goes through reel_name first. It is
                // worked out before the lookup, but an unknown reel is still refused with nothing
                // changed.
                if (!c.name.str().empty()) name = reel::shelf::reel_name(c.name.str());
                auto k = find(shelf, c.reel);
                if (!k) return std::unexpected(Refusal::unknown_reel);
                shelf.reels[*k].name = std::move(name);
                return c.reel;
            },
            [&](const reels::change::Remove& c) -> std::expected<std::uint32_t, Refusal> {
                auto k = find(shelf, c.reel);
                if (!k) return std::unexpected(Refusal::unknown_reel);
                // One reel always stays, which also guarantees the reel under edit has a neighbour
                // to hand over to.
                if (shelf.reels.size() == 1) return std::unexpected(Refusal::last_reel);
                // Removing the reel under edit first moves the edit to the next reel, or to the
                // previous one when it is last: in [A, B, C], removing B under edit puts C under
                // edit, removing C under edit puts B. This runs before the move so the removed
                // entry holds its stored arrangement, which Restore dereferences.
                if (*k == shelf.current()) choose_at(s, *k + 1 < shelf.reels.size() ? *k + 1 : *k - 1);
                // The entry is moved out before the erase; the stack keeps it with its old index,
                // newest at the back.
                auto entry = std::move(shelf.reels[*k]);
                shelf.reels.erase(shelf.reels.begin() + static_cast<std::ptrdiff_t>(*k));
                shelf.removed.emplace_back(*k, std::move(entry));
                return c.reel;
            },
            [&](const reels::change::Restore&) -> std::expected<std::uint32_t, Refusal> {
                // The cap is tested before the stack, so a full list answers too_many_reels even
                // when nothing is removed.
                if (shelf.reels.size() >= max_reels) return std::unexpected(Refusal::too_many_reels);
                if (shelf.removed.empty()) return std::unexpected(Refusal::nothing_removed);
                // Among these six changes only Remove shortens the list, and it pushes onto this
                // stack; so when an entry is on top, the list is at least as long as just after
                // its removal and its saved position is still in range.
                auto [position, entry] = std::move(shelf.removed.back());
                shelf.removed.pop_back();
                // The id is read before the entry is moved into insert_edited.
                const std::uint32_t id = wire::capped(entry.id.get());
                s.insert_edited(position, entry.id, std::move(entry.name), std::move(*entry.arrangement));
                return id;
            },
        },
        change);
}

}  // namespace

result::Reels list(ProjectDomain& domain) {
    return domain.with_now([&](domain::Now& now) {
        std::vector<domain::CardSet> card_sets;
        // Card sets come only from a held project; in any other state every row has empty slots.
        if (const auto* held = std::get_if<domain::Held>(&now)) card_sets = held->card_sets;
        result::Reels out;
        domain.reel().with_session([&](domain::ReelSession& s) {
            // The reel under edit takes its frame count from the session's display plan, 0 when
            // there is none; the others are compiled.
            const auto plan = s.display_plan();
            const std::uint64_t edited_frames = plan ? plan->frames() : 0;
            for (auto& entry : s.shelf.reels) {
                if (out.reels.size() >= reels::max_rows) break;
                reels::ReelRow row{wire::capped(entry.id.get()),
                                   reel::session::display_name(entry.name.value_or(std::string())),
                                   0,
                                   0,
                                   !entry.arrangement,
                                   {}};
                // The reel under edit has no stored arrangement, so its splices are counted from
                // the session's live one.
                const Arrangement& arrangement = entry.arrangement ? *entry.arrangement : s.arrangement;
                const auto& revision = arrangement.current();
                row.splices = wire::capped(revision.splices().size());
                if (row.edited) {
                    row.frames = wire::capped(edited_frames);
                } else {
                    const std::uint64_t revision_id = revision.revision().get();
                    // Each entry caches a pair of revision id and frames, and compiles only when
                    // there is no cache or it belongs to another revision. A compile that fails or
                    // yields nothing caches 0, so it is not retried until the revision changes.
                    // This cache is the only state list alters.
                    if (!entry.frames || entry.frames->first != revision_id) {
                        auto compiled = tessal_reel::compile::compile(revision, s.arrangement.profile());
                        entry.frames.emplace(revision_id, compiled && *compiled ? (*compiled)->frames() : 0);
                    }
                    row.frames = wire::capped(entry.frames->second);
                }
                for (const auto& set : card_sets) {
                    for (const auto& assignment : set.revision().assignments()) {
                        // At most reels::max_slots slots per row across all card sets; once full,
                        // each further set's loop breaks at once.
                        if (row.slots.size() >= reels::max_slots) break;
                        if (assignment.reel.get() != entry.id.get()) continue;
                        row.slots.push_back({reel::session::display_name(set.name().text()),
                                             assignment.slot.number()});
                    }
                }
                out.reels.push_back(std::move(row));
            }
            if (s.shelf.removed.empty()) {
                out.removed = reels::removed::None{};
            } else {
                // The back of the removed stack is the newest removal, the one Restore would put
                // back; count is the whole stack.
                const auto& newest = s.shelf.removed.back().second;
                out.removed = reels::removed::Kept{wire::capped(newest.id.get()),
                                                   reel::session::display_name(newest.name.value_or(std::string())),
                                                   wire::capped(s.shelf.removed.size())};
            }
        });
        return out;
    });
}

result::Reel change(ProjectDomain& domain, const reels::ReelChange& change) {
    return domain.with_now([&](domain::Now& now) -> result::Reel {
        // Checks run in order: a pending recovery, then an import in progress, then the change
        // itself; either of the first two refuses before the session is touched.
        if (std::holds_alternative<domain::Pending>(now)) return {reels::changed::Refused{Refusal::recovery_pending}};
        return domain.reel().with_slot([&](bool importing) -> result::Reel {
            if (importing) return {reels::changed::Refused{Refusal::importing}};
            return domain.reel().with_session([&](domain::ReelSession& s) -> result::Reel {
                auto made = change_in(s, change);
                if (!made) return {reels::changed::Refused{made.error()}};
                // edited_id is read after the change, so a Remove of the reel under edit reports
                // the neighbour that took over.
                return {reels::changed::Changed{edited_id(s), *made}};
            });
        });
    });
}

}  // namespace tessal_host::protocol::project::reel_list
