/*
 * Turns a comparison into the wire answers of `return.compare` and `return.row`. Both entry points
 * first call `compared`, which reuses the kept comparison of the same two ids, so paging through
 * rows and then opening one row does not redo the comparison. `change_row` flattens one store row
 * into a short wire row that carries only counts, while `row_detail` carries the long lists, each
 * cut to `detail_items`. Every count goes through `cap32` to fit the 32-bit wire fields. Store
 * enums that share their order with wire enums are cast across; the others are mapped case by
 * case.
 */
#include "host/protocol/returns/pages.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/returns/playback.hpp"
#include "host/protocol/write/attribution.hpp"
#include "reel/overload.hpp"
#include "store/returns/reference.hpp"

#include <algorithm>
#include <limits>

namespace tessal_host::protocol::returns::pages {

namespace change = tessal_store::returns::change;
namespace card_file = tessal_store::returns::card_file;
using common::cap32;
using tessal_reel::Overload;

namespace {

text::Detail lossy(std::string_view text) { return text::Detail::lossy(text); }

// A missing path becomes the `none` variant rather than empty text, so the wire keeps "no path"
// apart from a path that prints empty.
rows::RowPath path_of(const std::optional<std::string>& path) {
    if (!path) return rows::path::None{};
    return rows::path::Path{lossy(*path)};
}

rows::SettingValue value_of(const std::optional<std::string>& value) {
    if (!value) return rows::setting_value::Absent{};
    return rows::setting_value::Value{lossy(*value)};
}

// No diff means the file was not compared as settings. With a diff, only the first `setting_rows`
// changes are listed while `change_count` keeps the whole count: a diff of 70 changed keys gives
// 64 rows and a count of 70.
rows::RowSettings settings_of(const std::optional<tessal_store::returns::settings::SettingsDiff>& diff) {
    if (!diff) return rows::settings::NotCompared{};
    rows::settings::Compared out;
    if (diff->header) {
        out.header_before = lossy(diff->header->before.value_or(""));
        out.header_after = lossy(diff->header->after.value_or(""));
        out.loaded_reel = diff->header->loaded_reel;
        out.header_other = diff->header->other;
    } else {
        // Without a header diff both header texts are empty, and the two header flags keep their
        // defaults.
        out.header_before = lossy("");
        out.header_after = lossy("");
    }
    for (std::size_t i = 0; i < diff->changes.size() && i < setting_rows; ++i) {
        const auto& c = diff->changes[i];
        out.changes.push_back(rows::SettingRow{lossy(c.key), value_of(c.before), value_of(c.after)});
    }
    out.change_count = cap32(diff->changes.size());
    out.other_lines = diff->other_lines;
    out.line_endings = diff->line_endings;
    return out;
}

rows::UnreadableReason reason_of(tessal_store::returns::reel::ReelUnreadable reason) {
    // The store's reasons and the wire's are the same six, in the same order.
    return static_cast<rows::UnreadableReason>(reason);
}

// Mapped case by case rather than cast: `none`, and any value no case names, come out as `none`.
rows::RowDamage damage_of(change::Damage d) {
    switch (d) {
    case change::Damage::cut_to_header: return rows::RowDamage::cut_to_header;
    case change::Damage::markers_in_audio: return rows::RowDamage::markers_in_audio;
    case change::Damage::none: break;
    }
    return rows::RowDamage::none;
}

rows::SpliceIdentity identity_of(const tessal_store::returns::names::Reattach& r) {
    namespace names = tessal_store::returns::names;
    return std::visit(Overload{
                          [](const names::Kept& k) -> rows::SpliceIdentity { return rows::identity::Kept{cap32(k.index)}; },
                          [](const names::Moved& m) -> rows::SpliceIdentity { return rows::identity::Moved{cap32(m.index)}; },
                          [](const names::Joined& j) -> rows::SpliceIdentity {
                              return rows::identity::Joined{cap32(j.first), cap32(j.last)};
                          },
                          [](const names::PartOf& p) -> rows::SpliceIdentity { return rows::identity::PartOf{cap32(p.index)}; },
                          [](const names::Ambiguous& a) -> rows::SpliceIdentity {
                              // An ambiguous splice sends only how many earlier splices could hold
                              // its audio, not which ones.
                              return rows::identity::Ambiguous{cap32(a.indexes.size())};
                          },
                          [](const names::NewAudio&) -> rows::SpliceIdentity { return rows::identity::NewAudio{}; },
                      },
                      r);
}

std::vector<std::uint32_t> first_frames(const std::vector<std::uint64_t>& frames) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < frames.size() && i < detail_items; ++i) out.push_back(cap32(frames[i]));
    return out;
}

}  // namespace

// `index` must be below `compared.rows.size()`; `compare` only asks for indexes it has bounded.
rows::ChangeRow change_row(const Compared& compared, std::size_t index) {
    const auto& row = compared.rows[index];
    const auto& e = row.explanation;
    rows::ChangeRow out;
    out.index = cap32(index);
    // Asked of `audio_for` with the whole row list, so a moved reel is judged where it is heard,
    // by the same rule the audition uses.
    out.can_play_before = playback::audio_for(compared.rows, row, change::Side::before).has_value();
    out.can_play_after = playback::audio_for(compared.rows, row, change::Side::after).has_value();
    out.path = lossy(row.path);
    // Only slot files set `slot`; settings and other files leave it at its default.
    std::visit(Overload{
                   [&](const card_file::Slot& s) {
                       out.file = rows::FileKind::slot;
                       out.slot = s.number();
                   },
                   [&](const card_file::Settings&) { out.file = rows::FileKind::settings; },
                   [&](const card_file::Other&) { out.file = rows::FileKind::other; },
               },
               row.kind.kind);
    // Cast across, so the store's row statuses and writer kinds must keep the wire enums' order.
    out.status = static_cast<rows::RowStatus>(row.status);
    out.unsettled = row.unsettled;
    out.writer.kind = static_cast<rows::WriterKind>(row.writer.kind);
    // Evidence travels only when the module is named as writer; for any other writer the list
    // stays empty.
    if (row.writer.kind == change::WriterKind::module)
        for (auto ev : row.writer.evidence) out.writer.evidence.push_back(static_cast<rows::Evidence>(ev));
    switch (e.audio.kind) {
    case change::AudioKind::not_compared: out.audio = rows::audio::NotCompared{}; break;
    case change::AudioKind::same: out.audio = rows::audio::Same{}; break;
    case change::AudioKind::appended:
        out.audio = rows::audio::Appended{cap32(e.audio.before_frames), cap32(e.audio.after_frames)};
        break;
    case change::AudioKind::changed:
        out.audio = rows::audio::Changed{cap32(e.audio.before_frames), cap32(e.audio.after_frames)};
        break;
    }
    // Only the counts travel here; the boundary frames themselves come from `row_detail`.
    out.boundaries_removed_count = cap32(e.boundaries_removed.size());
    out.boundaries_added_count = cap32(e.boundaries_added.size());
    switch (e.labels.kind) {
    case change::LabelKind::not_compared: out.labels = rows::labels::NotCompared{}; break;
    case change::LabelKind::same: out.labels = rows::labels::Same{}; break;
    case change::LabelKind::dropped: out.labels = rows::labels::Dropped{e.labels.dropped}; break;
    case change::LabelKind::changed: out.labels = rows::labels::Changed{}; break;
    }
    out.layout = e.layout;
    out.settings = settings_of(e.settings);
    out.moved_from = path_of(e.moved_from);
    out.moved_to = path_of(e.moved_to);
    out.previous_gone = e.previous_gone;
    // A copy with no card is on this card; one with a card names that card's label and the path
    // there.
    if (!e.copy_of) out.copy_of = rows::copy::None{};
    else if (!e.copy_of->card) out.copy_of = rows::copy::ThisCard{lossy(e.copy_of->path)};
    else out.copy_of = rows::copy::OtherCard{lossy(*e.copy_of->card), lossy(e.copy_of->path)};
    out.splice_count = cap32(e.splices.size());
    out.mac_sidecar = e.mac_sidecar;
    if (!e.unreadable) out.unreadable = rows::unreadable::None{};
    else if (e.unreadable->side == change::Side::before) out.unreadable = rows::unreadable::Before{reason_of(e.unreadable->reason)};
    else out.unreadable = rows::unreadable::After{reason_of(e.unreadable->reason)};
    out.damage = damage_of(e.damage);
    return out;
}

rows::RowDetail row_detail(const Compared& compared, std::size_t index) {
    const auto& e = compared.rows[index].explanation;
    rows::RowDetail out;
    out.index = cap32(index);
    out.rate = e.rate.value_or(0);
    out.boundaries_removed = first_frames(e.boundaries_removed);
    out.boundaries_added = first_frames(e.boundaries_added);
    // `kept` counts over every splice, not only the listed ones: a reel of 350 splices, 320 of
    // them starting before `module_frames`, lists 300 splices with `splice_count` 350 and
    // `kept_splice_count` 320.
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < e.splices.size(); ++i) {
        const auto& s = e.splices[i];
        if (s.start < tessal_store::returns::reference::module_frames) ++kept;
        if (i < detail_items)
            out.splices.push_back(
                rows::SpliceRow{cap32(s.start), cap32(s.end), identity_of(s.identity), lossy(s.name.value_or(""))});
    }
    out.splice_count = cap32(e.splices.size());
    out.kept_splice_count = cap32(kept);
    return out;
}

// An id that does not parse, a snapshot that does not load and a snapshot with no write record all
// answer `unavailable`; otherwise the record's `complete` flag picks `consulted` or `partial`.
wire::TessalRecord tessal_record(const tessal_store::snapshots::SnapshotStore& store, std::string_view after) {
    auto id = tessal_store::snapshots::Sha256::from_hex(after);
    if (!id) return wire::TessalRecord::unavailable;
    auto manifest = store.load(*id);
    if (!manifest) return wire::TessalRecord::unavailable;
    auto wrote = write::attribution::tessal_wrote_in(*manifest);
    if (!wrote) return wire::TessalRecord::unavailable;
    return wrote->complete ? wire::TessalRecord::consulted : wire::TessalRecord::partial;
}

wire::CompareOutcome compare(const tessal_store::snapshots::SnapshotStore& store, std::string_view before,
                             std::string_view after, std::uint32_t first) {
    auto made = compared(store, before, after);
    if (!made) {
        if (made.error() == NotCompared::different_cards) return wire::compare_outcome::DifferentCards{};
        return wire::compare_outcome::UnknownSnapshot{};
    }
    wire::Comparison out;
    out.tessal_record = tessal_record(store, after);
    const std::size_t n = made->rows.size();
    // A page runs from `first` for at most `page_rows` rows: a `first` of 256 sends rows 256 to
    // 511. The bound is summed in `size_t`, so a `first` near the 32-bit maximum cannot wrap. A
    // `first` at or past the row count sends no rows but still sends the counts below.
    for (std::size_t i = first; i < n && i < std::size_t{first} + page_rows; ++i) out.rows.push_back(change_row(*made, i));
    out.row_count = cap32(n);
    // Counted over the whole comparison, not the page, and every status but `unchanged` counts:
    // statuses unchanged, changed and not_read give 2.
    out.change_count = cap32(static_cast<std::size_t>(std::count_if(
        made->rows.begin(), made->rows.end(), [](const change::Row& r) { return r.status != change::RowStatus::unchanged; })));
    out.bookkeeping = made->bookkeeping;
    out.before_partial = made->before_partial;
    out.after_partial = made->after_partial;
    out.other_cards_partial = made->other_cards_partial;
    return wire::compare_outcome::Compared{std::move(out)};
}

wire::RowOutcome row(const tessal_store::snapshots::SnapshotStore& store, std::string_view before,
                     std::string_view after, std::uint32_t index) {
    // A comparison that cannot be made and an index past the last row both answer `not_found`, so
    // the answer does not say which.
    auto made = compared(store, before, after);
    if (!made || index >= made->rows.size()) return wire::row_outcome::NotFound{};
    return wire::row_outcome::Found{row_detail(*made, index)};
}

}  // namespace tessal_host::protocol::returns::pages
