#include "host/protocol/returns/playback.hpp"

#include "host/protocol/returns/store.hpp"

#include <variant>

namespace tessal_host::protocol::returns::playback {

namespace change = tessal_store::returns::change;
using change::Row;

namespace {

bool slot_file(const Row& row) { return std::holds_alternative<tessal_store::returns::card_file::Slot>(row.kind.kind); }

const Row* row_at(std::span<const Row> rows, const std::string& path) {
    for (const auto& r : rows)
        if (r.path == path) return &r;
    return nullptr;
}

bool unreadable_on(const Row& row, Side side) {
    return row.explanation.unreadable && row.explanation.unreadable->side == side;
}

bool emptied(const Row& row, Side side) {
    const auto& audio = row.explanation.audio;
    if (audio.kind != change::AudioKind::changed) return false;
    return (side == Side::before ? audio.before_frames : audio.after_frames) == 0;
}

}  // namespace

std::optional<tessal_store::snapshots::Sha256> audio_for(std::span<const Row> rows, const Row& row, Side side) {
    if (!slot_file(row)) return std::nullopt;
    if (side == Side::after) {
        const Row* play = &row;
        if (!row.after && row.explanation.moved_to) {
            play = row_at(rows, *row.explanation.moved_to);
            if (!play) return std::nullopt;
        }
        if (play->explanation.damage != change::Damage::none || play->explanation.damaged_in_both ||
            emptied(*play, Side::after) || unreadable_on(*play, Side::after))
            return std::nullopt;
        return play->after;
    }
    const Row* play = &row;
    if (row.explanation.moved_from) {
        play = row_at(rows, *row.explanation.moved_from);
        if (!play) return std::nullopt;
    }
    if (unreadable_on(row, Side::before) || emptied(row, Side::before) || play->explanation.damaged_in_both)
        return std::nullopt;
    return play->before;
}

std::optional<std::filesystem::path> preview_blob() {
    auto folder = store::folder(store::snapshot_store_variable);
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

}  // namespace tessal_host::protocol::returns::playback
