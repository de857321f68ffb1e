/*
 * Fills each row's explanation and writer from reel facts read out of both blob stores. Judge
 * first finds moves across all rows and gives each source its moved_to, then visits rows in order:
 * a move target gets moved_from, changed and added rows are judged by their file kind (a settings
 * diff, or a reel's audio, boundaries, labels, splices and copy source), and slot files get their
 * audible forms afterwards. The writer is judged last from the finished explanation, reading its
 * damage, audio kind, copy source and sidecar flag and the bytes this program recorded writing.
 */
#include "store/returns/explain.hpp"

#include "store/returns/moves.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_store::returns::explain {

namespace {

using change::AudioKind;
using change::Damage;
using change::LabelKind;
using change::ModuleEvidence;
using change::RowStatus;
using change::Side;
using change::WriterKind;
using reel::ReelFacts;

// Names each later splice by its own non-empty label, else by the non-empty label of the known
// splice that reattach says lends its name. The reattach identity is kept for every splice, index
// for index with the later reel's splices.
std::vector<change::SpliceRow> rows_against(const std::vector<names::KnownSplice>& known, const ReelFacts& after,
                                            const names::RegionReader& region) {
    std::vector<names::ReturnedSplice> returned;
    returned.reserve(after.splices.size());
    for (const auto& splice : after.splices) returned.push_back({splice.sha256, splice.start, splice.end});
    auto identities = names::reattach(known, returned, region);
    std::vector<change::SpliceRow> out;
    out.reserve(after.splices.size());
    for (std::size_t k = 0; k < after.splices.size(); ++k) {
        const auto& splice = after.splices[k];
        std::optional<std::string> name;
        if (splice.label && !splice.label->empty()) name = splice.label;
        else if (auto lender = names::lends_name(identities[k]); lender && *lender < known.size() &&
                                                                !known[*lender].label.empty())
            name = known[*lender].label;
        out.push_back({std::move(name), std::move(identities[k]), splice.start, splice.end});
    }
    return out;
}

// Caps a count at the largest 32-bit value.
std::uint32_t clamped(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Equal lists are the same; lists that differ but hold no non-empty name are also the same, as
// [""] against ["", ""]. Any non-empty later name means changed; otherwise earlier names were
// dropped and counted, so ["a", "", "b"] against [] is dropped with 2.
change::LabelChange labels_of(const ReelFacts& before, const ReelFacts& after) {
    const auto b = before.names();
    const auto a = after.names();
    if (a == b) return {LabelKind::same};
    auto named = [](const std::vector<std::string>& list) {
        return static_cast<std::uint64_t>(
            std::count_if(list.begin(), list.end(), [](const std::string& name) { return !name.empty(); }));
    };
    const auto nb = named(b), na = named(a);
    if (nb == 0 && na == 0) return {LabelKind::same};
    if (na > 0) return {LabelKind::changed};
    return {LabelKind::dropped, clamped(nb)};
}

// The module's own form of a reel file: its format with the plain format
// chunk, no label texts or fact chunk, and either nothing at all or audio
// under the plain cue markers.
bool module_form(const ReelFacts& facts) {
    if (!(facts.sample_rate == 48'000 && facts.channels == 2 && facts.float_samples && facts.plain_fmt &&
          facts.bits_per_sample == 32 && !facts.has_labels && !facts.has_fact))
        return false;
    // An empty reel must have no cue points; a reel with audio must have its markers from zero
    // with an end.
    if (facts.frames == 0) return facts.end_cue == reel::EndCue::NoCuePoints;
    return facts.end_cue == reel::EndCue::FromZeroWithEnd;
}

// moved_down means the reel came from a slot with a greater number.
enum class MoveState { not_moved, moved_down, moved_otherwise };

class Judge {
public:
    // Keeps references to the rows and the context, so both must outlive the judge.
    Judge(std::vector<Row>& rows, const BlobStore& before, const BlobStore& after, const change::Context& context)
        : rows_(rows), earlier_(before), later_(after), context_(context) {}

    void run() {
        // All moves are found before any row is judged, because judging a row reads its moved_to,
        // which a later row's move may set.
        const auto moves = moves::find_moves(rows_, earlier_, later_);
        for (const auto& move : moves) rows_[move.from].explanation.moved_to = rows_[move.to].path;
        for (std::size_t k = 0; k < rows_.size(); ++k) {
            std::optional<std::size_t> from;
            // The first move whose target is this row, if any, gives the row its source.
            for (const auto& move : moves)
                if (move.to == k) {
                    from = move.from;
                    break;
                }
            judge(k, from);
        }
    }

private:
    // A blob that does not read as a reel is never the same audio.
    bool reads_as_same_audio(const Sha256& blob, const ReelFacts& facts) {
        auto got = later_.get(blob);
        return got && change::same_audio(**got, facts);
    }

    // The earlier bytes are gone when no later file holds them exactly and, when they read as a
    // reel, no later file reads as the same audio. Unreadable earlier bytes are judged by the
    // exact check alone.
    bool previous_gone(const Sha256& earlier) {
        for (const auto& row : rows_)
            if (row.after == earlier) return false;
        auto got = earlier_.get(earlier);
        if (!got) return true;
        const ReelFacts& facts = **got;
        for (const auto& row : rows_)
            if (row.after && reads_as_same_audio(*row.after, facts)) return false;
        return true;
    }

    void judge(std::size_t k, std::optional<std::size_t> from) {
        Row& row = rows_[k];
        auto& e = row.explanation;
        if (from) {
            e.moved_from = rows_[*from].path;
            // Only a changed target that did not itself move away and had earlier bytes is
            // checked.
            if (row.status == RowStatus::changed && !e.moved_to && row.before)
                e.previous_gone = previous_gone(*row.before);
        }
        if (row.status == RowStatus::changed || row.status == RowStatus::added) judge_change(k, from);
        // After the change's judgement, so that files it read whole are not
        // read again.
        if (std::holds_alternative<card_file::Slot>(row.kind.kind)) {
            if (row.before) e.audible_before = earlier_.audible(*row.before);
            // A digest names the same bytes in either store: an unchanged
            // file is judged once.
            if (row.after) e.audible_after = row.after == row.before ? e.audible_before : later_.audible(*row.after);
        }
    }

    void judge_change(std::size_t k, std::optional<std::size_t> from) {
        Row& row = rows_[k];
        auto& e = row.explanation;
        // A move target is compared with its source's earlier bytes, a changed row with its own,
        // and an added row without a move with nothing.
        std::optional<Sha256> earlier;
        if (from) earlier = rows_[*from].before;
        else if (row.status == RowStatus::changed) earlier = row.before;

        if (std::holds_alternative<card_file::Settings>(row.kind.kind)) {
            // An added settings file is diffed against empty text; a missing or unreadable file on
            // either side leaves no diff.
            std::optional<std::string> before_bytes =
                row.status == RowStatus::added ? std::optional<std::string>("") : read_settings(earlier_.blobs(), row.before);
            const auto after_bytes = read_settings(later_.blobs(), row.after);
            if (before_bytes && after_bytes) e.settings = settings::diff_settings(*before_bytes, *after_bytes);
        } else if (std::holds_alternative<card_file::Slot>(row.kind.kind)) {
            judge_reel(row, earlier);
        }
        row.writer = writer_of(row, earlier, from);
    }

    void judge_reel(Row& row, const std::optional<Sha256>& earlier) {
        auto& e = row.explanation;
        if (!row.after) return;
        auto got_after = later_.get(*row.after);
        // A later file that does not read as a reel is recorded as unreadable and nothing else is
        // judged.
        if (!got_after) {
            e.unreadable = change::Unreadable{Side::after, got_after.error()};
            return;
        }
        const ReelFacts& a = **got_after;
        const ReelFacts* b = nullptr;
        if (earlier) {
            // An unreadable earlier reel is recorded, and the row is then judged like an added
            // one, with splices and a copy search.
            if (auto got_before = earlier_.get(*earlier)) b = *got_before;
            else e.unreadable = change::Unreadable{Side::before, got_before.error()};
        }
        e.rate = a.sample_rate;
        e.damage = change::damage_of(a);
        if (b) {
            // Audio is appended only when the format matches, the earlier reel has frames, the
            // later has more, and the later reel's first frames hash to the earlier audio: 100
            // earlier frames and 150 later ones whose frames 0 to 100 match give appended 100 to
            // 150. Anything else that differs is changed.
            if (!change::same_sample_format(*b, a)) e.audio = {AudioKind::changed, b->frames, a.frames};
            else if (a.audio_sha256 == b->audio_sha256) e.audio = {AudioKind::same};
            else if (b->frames == 0 || a.frames <= b->frames) e.audio = {AudioKind::changed, b->frames, a.frames};
            else if (later_.region(*row.after, a, 0, b->frames) == b->audio_sha256)
                e.audio = {AudioKind::appended, b->frames, a.frames};
            else e.audio = {AudioKind::changed, b->frames, a.frames};
            e.boundaries_removed = difference(b->boundaries, a.boundaries);
            e.boundaries_added = difference(a.boundaries, b->boundaries);
            e.labels = labels_of(*b, a);
            // Layout counts a change of the other bytes or of the end cue.
            e.layout = a.layout_sha256 != b->layout_sha256 || a.end_cue != b->end_cue;
            // b is set only when earlier is, so the digest is present here; the region reader
            // hashes spans of the earlier reel.
            const Sha256 blob = *earlier;
            e.splices = splice_rows(*b, a, [this, blob, b](std::uint64_t start, std::uint64_t end) {
                return earlier_.region(blob, *b, start, end);
            });
            return;
        }
        // Without an earlier reel no splice is known, so splices are named only by their own
        // labels.
        e.splices = rows_against({}, a, nullptr);
        // The first other row of a card file kind whose later file has the same audio is taken as
        // the copy source, before reels on other cards are tried.
        for (const auto& other : rows_) {
            const bool card_file = !std::holds_alternative<card_file::Other>(other.kind.kind);
            if (other.path != row.path && card_file && other.after && reads_as_same_audio(*other.after, a)) {
                e.copy_of = change::CopyOf{other.path, std::nullopt};
                return;
            }
        }
        // Reels on other cards are tried in context order, and the copy names that card's label.
        for (const auto& reel : context_.elsewhere)
            if (reads_as_same_audio(reel.sha256, a)) {
                e.copy_of = change::CopyOf{reel.path, reel.label};
                return;
            }
    }

    change::Writer writer_of(const Row& row, const std::optional<Sha256>& earlier, std::optional<std::size_t> from) {
        const auto& e = row.explanation;
        // The bytes this program recorded writing at exactly this path, when equal to the later
        // bytes, make this program the writer before any other check.
        if (row.after)
            if (auto wrote = context_.written.find(row.path); wrote != context_.written.end() && wrote->second == *row.after)
                return {WriterKind::tessal, {}};
        if (e.mac_sidecar) return {WriterKind::mac, {}};
        if (std::holds_alternative<card_file::Settings>(row.kind.kind)) {
            // A settings change touching only the loaded reel is the module's; any other is
            // unknown.
            if (e.settings && e.settings->only_loaded_reel) return {WriterKind::module, {ModuleEvidence::loaded_reel}};
            return {WriterKind::unknown, {}};
        }
        const auto* slot = std::get_if<card_file::Slot>(&row.kind.kind);
        if (slot == nullptr) return {WriterKind::unknown, {}};

        MoveState move = MoveState::not_moved;
        if (from) {
            const auto* from_slot = std::get_if<card_file::Slot>(&rows_[*from].kind.kind);
            // A source slot with a greater number than the target gives moved_down; a lower or
            // equal number, or a source that is not a slot, gives moved_otherwise.
            move = from_slot != nullptr && from_slot->number() > slot->number() ? MoveState::moved_down
                                                                                : MoveState::moved_otherwise;
        }
        std::vector<ModuleEvidence> evidence;
        // Damage is evidence even when the reel is not in the module's form.
        if (e.damage != Damage::none) evidence.push_back(ModuleEvidence::damaged);
        const ReelFacts* a = nullptr;
        if (row.after)
            if (auto got = later_.get(*row.after)) a = *got;
        if (a != nullptr && module_form(*a)) {
            if (move == MoveState::moved_down) evidence.push_back(ModuleEvidence::renumber);
            if (e.damage == Damage::none && a->frames == 0) evidence.push_back(ModuleEvidence::empty_reel);
            // Rewrite needs audio equal to the earlier reel's under different bytes, and no move
            // except downward.
            if (a->frames > 0 && e.audio.kind == AudioKind::same && earlier != row.after &&
                move != MoveState::moved_otherwise)
                evidence.push_back(ModuleEvidence::rewrite);
            // A mount copy is an added reel, not a move target, whose audio was found on another
            // card.
            if (!from && row.status == RowStatus::added && e.copy_of && e.copy_of->card)
                evidence.push_back(ModuleEvidence::mount_copy);
            if (a->cue_after_riff_end && move != MoveState::moved_otherwise)
                evidence.push_back(ModuleEvidence::fresh_recording);
        } else if (move == MoveState::moved_down && earlier == row.after) {
            evidence.push_back(ModuleEvidence::renumber);
        }
        // Without evidence the writer is unknown, never the module with an empty list.
        if (evidence.empty()) return {WriterKind::unknown, {}};
        // Damaged is pushed first, so sorting and removing repeats keep the evidence in enum
        // order, each once.
        std::sort(evidence.begin(), evidence.end());
        evidence.erase(std::unique(evidence.begin(), evidence.end()), evidence.end());
        return {WriterKind::module, std::move(evidence)};
    }

    std::vector<Row>& rows_;
    Facts earlier_;
    Facts later_;
    const change::Context& context_;
};

}  // namespace

void explain(std::vector<Row>& rows, const BlobStore& before, const BlobStore& after, const change::Context& context) {
    Judge(rows, before, after, context).run();
}

// Keeps first's order and repeats, dropping each value found in second: first {10, 20, 30} and
// second {20} give {10, 30}. Sorting a copy of second makes each lookup a binary search.
std::vector<std::uint64_t> difference(const std::vector<std::uint64_t>& first,
                                      const std::vector<std::uint64_t>& second) {
    std::vector<std::uint64_t> sorted(second);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> out;
    for (auto frame : first)
        if (!std::binary_search(sorted.begin(), sorted.end(), frame)) out.push_back(frame);
    return out;
}

std::vector<change::SpliceRow> splice_rows(const ReelFacts& before, const ReelFacts& after, const Region& region) {
    std::vector<names::KnownSplice> known;
    // With differing sample formats no earlier splice is offered, so each later splice is named
    // only by its own label.
    if (change::same_sample_format(before, after)) {
        known.reserve(before.splices.size());
        for (const auto& splice : before.splices)
            known.push_back({splice.label.value_or(""), splice.start, splice.end, splice.sha256});
    }
    return rows_against(known, after, region);
}

// Returns none for no blob, a file that cannot be opened, a read error, or a file longer than
// largest_settings.
std::optional<std::string> read_settings(const BlobStore& blobs, const std::optional<Sha256>& blob) {
    if (!blob) return std::nullopt;
    auto file = tessal_platform::open_file(blobs.path_under(*blob), O_RDONLY);
    if (!file) return std::nullopt;
    // Settings files hold a few hundred bytes: the buffer grows with the file
    // up to one byte past the largest allowed, instead of clearing that much
    // for every read.
    std::string bytes(4096, '\0');
    std::size_t got = 0;
    for (;;) {
        // A full buffer already past the limit means the file is too long; otherwise the buffer
        // doubles, capped at one byte past the limit so an oversized file is still noticed.
        if (got == bytes.size()) {
            if (got > largest_settings) break;
            bytes.resize(std::min<std::size_t>(2 * bytes.size(), largest_settings + 1));
        }
        const ssize_t n = ::read(file->get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A read cut short by a signal is retried.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > largest_settings) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

}  // namespace tessal_store::returns::explain
