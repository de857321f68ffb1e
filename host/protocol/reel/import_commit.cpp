// The import commit: what an import-like job read enters the session in one
// step, as splices appended to the current reel and as new reels on the
// shelf, with the job's registry in place of the session's.
#include "host/protocol/reel/session.hpp"

#include <limits>

namespace tessal_host::protocol::reel::session {

namespace {

using wire::cap32;
namespace outcome = import::import_outcome;

// A document holds at most this many reels.
constexpr std::size_t most_reels = 256;

// A file set aside to become a reel of its own: its row index and a pointer into `made`, which is
// not changed while these are in use.
struct NewReel {
    std::size_t row;
    const import::Made* made;
};

// The reel a file that is a reel of its own becomes: its splices numbered
// from 1 in a first revision of its own.
std::expected<tessal_reel::ReelRevision, tessal_reel::ModelError> first_revision(const import::Made& made, ReelId id) {
    // Splice ids are issued from 1 in file order, e.g. three splices get ids 1, 2, 3. The first
    // splice that fails to build ends the revision with its error.
    std::vector<tessal_reel::Splice> splices;
    splices.reserve(made.splices.size());
    for (std::size_t i = 0; i < made.splices.size(); ++i) {
        auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(i + 1), made.splices[i].label,
                                                made.splices[i].spans);
        if (!splice) return std::unexpected(splice.error());
        splices.push_back(std::move(*splice));
    }
    // The new reel always starts at revision 1 under the given reel id.
    return tessal_reel::ReelRevision::make(id, RevisionId::issued(1), std::move(splices));
}

// A refused row also loses copied_from_card, so no refused file claims a card copy.
void refuse(import::ImportRow& row, import::ImportProblem problem) {
    row.outcome = outcome::Refused{problem};
    row.copied_from_card = false;
}

}  // namespace

import::ImportRows ReelSession::commit_import(import::ImportRows rows,
                                              std::vector<std::pair<std::size_t, import::Made>> made,
                                              SourceRegistry working, bool allow_new_reels, bool keep_current) {
    const auto& current = arrangement.current();
    // Plain files are inserted by default after the last splice, e.g. at 5, 6, 7 after a reel of
    // 5.
    std::uint64_t position = current.splices().size();
    bool replaceable = false;
    // A current reel that is empty and has no undo history takes inserts from 0. It may be
    // replaced by a new reel only if it also has no redo and no name, as in a fresh session.
    if (!keep_current && current.splices().empty() && arrangement.undo_count() == 0) {
        position = 0;
        replaceable = arrangement.redo_count() == 0 && !shelf.reels[shelf.current()].name;
    }

    std::vector<EditCommand> inserts;
    std::vector<std::size_t> appended;
    std::vector<NewReel> set_aside;
    // When new reels are allowed, a reel file is set aside. Otherwise it is appended like any
    // other file.
    for (const auto& [row, m] : made) {
        if (allow_new_reels && m.own_reel) {
            set_aside.push_back({row, &m});
            continue;
        }
        rows[row].outcome = outcome::Added{m.source, cap32(m.splices.size()), m.already_known};
        appended.push_back(row);
        for (const auto& splice : m.splices)
            inserts.push_back(tessal_reel::edit::command::Insert{position++, splice.label, splice.spans});
    }
    // With nothing to take in, the rows go back as read and the session's registry is left
    // untouched.
    if (inserts.empty() && set_aside.empty()) return rows;

    // The job's registry must be in place before apply so the inserted spans resolve to its
    // sources. The old one is kept in case nothing is taken in.
    SourceRegistry previous = std::exchange(registry, std::move(working));
    rebind_sources();

    bool applied = false;
    if (!inserts.empty()) {
        // All inserts go through one apply call, which gives the single undo step. If it is
        // refused, every appended row shares one problem: too_long when the gesture code says so,
        // else other.
        const auto answer = apply(std::move(inserts), true);
        if (const auto* no = std::get_if<wire::gesture_outcome::Refused>(&answer)) {
            const auto problem = no->reason.code == wire::GestureCode::too_long ? import::ImportProblem::too_long
                                                                               : import::ImportProblem::other;
            for (const auto row : appended) refuse(rows[row], problem);
        } else {
            applied = true;
        }
    }

    std::optional<std::size_t> first_new;
    for (const auto& [row, m] : set_aside) {
        // A trial build under id 1 rejects a file before an id is drawn, so a bad file uses up no
        // reel number.
        if (!first_revision(*m, ReelId::issued(1))) {
            refuse(rows[row], import::ImportProblem::other);
            continue;
        }
        // The shelf holds at most most_reels reels, and shelf.next must be neither 0 nor the
        // largest value. Such a file is refused and the appends still stand.
        if (shelf.reels.size() >= most_reels || shelf.next == 0 ||
            shelf.next == std::numeric_limits<std::uint64_t>::max()) {
            refuse(rows[row], import::ImportProblem::other);
            continue;
        }
        // The post-increment gives this reel the current value of shelf.next and moves the counter
        // past it.
        const ReelId id = ReelId::issued(shelf.next++);
        auto revision = first_revision(*m, id);
        // A revision error is wrapped as an EditRefusal so both failures meet the single check
        // below.
        auto reel = revision ? Arrangement::make(std::move(*revision), arrangement.profile())
                             : std::expected<Arrangement, tessal_reel::EditRefusal>(
                                   std::unexpected(tessal_reel::EditRefusal(revision.error())));
        if (!reel) {
            refuse(rows[row], import::ImportProblem::other);
            continue;
        }
        // Only the first new reel's shelf index is kept: it is the one opened when nothing was
        // appended.
        if (!first_new) first_new = shelf.reels.size();
        shelf.reels.push_back(shelf::Shelved{m->reel_name, std::move(*reel), id});
        rows[row].outcome = outcome::NewReel{m->source, cap32(m->splices.size()), m->already_known, cap32(id.get())};
    }

    // When neither an append nor a new reel came in, the previous registry is restored. If new
    // reels were made, the job's registry stays even if the appends were refused.
    if (!first_new && !applied) {
        registry = std::move(previous);
        rebind_sources();
    }
    // With new reels and no appended splices, the first new reel becomes current. The old current
    // arrangement goes back into its shelf slot, and the new reel's slot is emptied because the
    // session holds it.
    if (first_new && !applied) {
        const std::size_t was_current = shelf.current();
        shelf.reels[was_current].arrangement = std::move(arrangement);
        arrangement = std::move(*shelf.reels[*first_new].arrangement);
        shelf.reels[*first_new].arrangement.reset();
        // A replaceable current reel is erased, but only when another reel remains on the shelf.
        if (replaceable && shelf.reels.size() >= 2)
            shelf.reels.erase(shelf.reels.begin() + static_cast<std::ptrdiff_t>(was_current));
        commit();
    }
    return rows;
}

}  // namespace tessal_host::protocol::reel::session
