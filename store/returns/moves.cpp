/*
 * Pairs the rows of a card snapshot change where a reel left one path and turned up at another.
 * Rows that changed or went missing are sources; added rows are destinations, and so are changed
 * rows whose audio differs. A first pass pairs rows by the file's digest, and a second pass pairs
 * the rows still unpaired by an audio key. Both passes keep only pairs that are unique on both
 * sides.
 */
#include "store/returns/moves.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace tessal_store::returns::moves {

namespace {

using change::Row;
using snapshots::Sha256;
using change::RowStatus;

// What makes two reels the same audio, as one ordered key.
using AudioKey = std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::size_t,
                            std::uint16_t, Sha256, Sha256>;

// The variant index keeps the two format alternatives apart, while the field the other alternative
// would use stays default-constructed.
AudioKey audio_key(const reel::ReelFacts& facts) {
    std::uint16_t code = 0;
    Sha256 guid;
    if (const auto* tag = std::get_if<reel::format_code::Tag>(&facts.format)) code = tag->code;
    else guid = std::get<reel::format_code::Guid>(facts.format).digest;
    return {facts.sample_rate, facts.channels, facts.bits_per_sample, facts.block_align, facts.format.index(),
            code, guid, facts.audio_sha256};
}

// The pairs that are the one candidate of their source and of their
// destination, when the candidates are every source and destination that
// share a key (a row never pairing with itself).
template <class Key>
void unique_pairs(const std::map<Key, std::vector<std::size_t>>& sources,
                  const std::map<Key, std::vector<std::size_t>>& destinations, std::vector<Move>& out) {
    for (const auto& [key, froms] : sources) {
        const auto found = destinations.find(key);
        if (found == destinations.end()) continue;
        const auto& tos = found->second;
        // Each list is ascending and holds a row once.
        auto others = [](const std::vector<std::size_t>& list, std::size_t self) {
            // The binary search relies on the ascending order the row loops give; a changed row
            // can be both source and destination, so it is not counted against itself.
            return list.size() - (std::binary_search(list.begin(), list.end(), self) ? 1 : 0);
        };
        for (std::size_t from : froms) {
            // A source pairs only when exactly one destination other than itself shares its key,
            // and that destination has exactly one source other than itself. When reels rotate
            // through three slots, row 0's earlier bytes are only row 1's later bytes, and the
            // reverse also holds, giving {0,1}.
            if (others(tos, from) != 1) continue;
            const std::size_t to = *std::find_if(tos.begin(), tos.end(), [&](std::size_t d) { return d != from; });
            if (others(froms, to) == 1) out.push_back({from, to});
        }
    }
}

}  // namespace

std::vector<Move> find_moves(const std::vector<Row>& rows, Facts& before, Facts& after) {
    std::vector<std::size_t> sources, destinations;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& row = rows[k];
        if (row.status == RowStatus::changed || row.status == RowStatus::missing) sources.push_back(k);
        if (row.status == RowStatus::added) destinations.push_back(k);
        if (row.status == RowStatus::changed) {
            bool same = false;
            if (row.before && row.after) {
                auto b = before.get(*row.before);
                auto a = after.get(*row.after);
                // A changed row stays a destination unless both sides read as reels with the same
                // audio, so a later file that is no reel leaves the row a destination.
                same = b && a && change::same_audio(**b, **a);
            }
            if (!same) destinations.push_back(k);
        }
    }
    if (sources.empty() || destinations.empty()) return {};

    std::vector<Move> moves;
    {
        std::map<Sha256, std::vector<std::size_t>> froms, tos;
        for (std::size_t s : sources)
            if (rows[s].before) froms[*rows[s].before].push_back(s);
        for (std::size_t d : destinations)
            if (rows[d].after) tos[*rows[d].after].push_back(d);
        unique_pairs(froms, tos, moves);
    }
    // The audio pass sees only sources and destinations that the byte pass left unpaired on their
    // own side.
    std::vector<bool> moved_from(rows.size(), false), moved_to(rows.size(), false);
    for (const auto& move : moves) {
        moved_from[move.from] = true;
        moved_to[move.to] = true;
    }
    {
        std::map<AudioKey, std::vector<std::size_t>> froms, tos;
        for (std::size_t s : sources)
            if (!moved_from[s] && rows[s].before)
                if (auto facts = before.get(*rows[s].before)) froms[audio_key(**facts)].push_back(s);
        for (std::size_t d : destinations)
            if (!moved_to[d] && rows[d].after)
                if (auto facts = after.get(*rows[d].after)) tos[audio_key(**facts)].push_back(d);
        unique_pairs(froms, tos, moves);
    }
    // The moves are sorted by source row and then by destination, because the audio-pass pairs are
    // appended after the byte-pass pairs.
    std::sort(moves.begin(), moves.end());
    return moves;
}

}  // namespace tessal_store::returns::moves
