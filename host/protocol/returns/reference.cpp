/*
 * Answers `return.reference` for one stored snapshot, then writes and describes that answer.
 * `reference_of` parses the id, loads the manifest and hands it, with the store's blobs, to the
 * store's reference analysis. It then turns each slot file found into a wire row, at most
 * `most_rows` of them, while `reel_count` keeps the whole number. `write` emits the outcome as one
 * JSON object tagged by `outcome`. The schema functions describe the same shapes under named
 * definitions, so the writer's keys and the schema's are kept in step by hand.
 */
#include "host/protocol/returns/reference.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/returns/store.hpp"
#include "reel/overload.hpp"
#include "store/returns/reference.hpp"

namespace tessal_host::protocol::returns::reference {

namespace kit = common::schema_kit;
namespace analysis = tessal_store::returns::reference;
using common::cap32;
using tessal_reel::Overload;

namespace {

// Matches the array bound of 256 in `card_reference_schema`; the two change together.
constexpr std::size_t most_rows = 256;

// Mapped case by case: `none`, and any value no case names, give `none`.
rows::RowDamage damage_of(tessal_store::returns::change::Damage d) {
    switch (d) {
    case tessal_store::returns::change::Damage::cut_to_header: return rows::RowDamage::cut_to_header;
    case tessal_store::returns::change::Damage::markers_in_audio: return rows::RowDamage::markers_in_audio;
    case tessal_store::returns::change::Damage::none: break;
    }
    return rows::RowDamage::none;
}

// A readable reel carries its counts narrowed by `cap32`; a file the snapshot did not read carries
// nothing.
ReferenceReel reel_of(const analysis::ReferenceReel& found) {
    return std::visit(Overload{
                          [](const analysis::Reel& r) -> ReferenceReel {
                              return reel::Reel{cap32(r.frames), cap32(r.splices), cap32(r.kept_splices),
                                                damage_of(r.damage)};
                          },
                          [](const analysis::Unreadable& u) -> ReferenceReel {
                              // The two lists of reasons are the same six, in the same order.
                              return reel::Unreadable{static_cast<rows::UnreadableReason>(u.reason)};
                          },
                          [](const analysis::NotRead&) -> ReferenceReel { return reel::NotRead{}; },
                      },
                      found.holds);
}

}  // namespace

// An id that does not parse and one that names no loadable manifest both answer `not_found`. With
// 300 slot files found, 256 rows are sent and `reel_count` is 300.
ReferenceOutcome reference_of(const tessal_store::snapshots::SnapshotStore& store, std::string_view snapshot) {
    auto id = tessal_store::snapshots::Sha256::from_hex(snapshot);
    if (!id) return outcome::NotFound{};
    auto manifest = store.load(*id);
    if (!manifest) return outcome::NotFound{};
    const auto found = analysis::reference(*manifest, store.blobs);
    // `store::summary` describes the snapshot itself; `reels` starts empty and is filled below.
    CardReference out{store::summary(*id, *manifest), {}, cap32(found.size())};
    for (std::size_t i = 0; i < found.size() && i < most_rows; ++i)
        out.reels.push_back(ReferenceRow{found[i].slot, text::Detail::lossy(found[i].name), reel_of(found[i])});
    return outcome::Reference{std::move(out)};
}

// Every `begin_object` is matched: each row opens two objects, the row and its `reel`, and closes
// both after the visit, and the outer object closes after whichever outcome was written. Each
// branch writes the `outcome` tag first.
void write(rows::Writer& w, const ReferenceOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const outcome::Reference& r) {
                       w.member_string("outcome", "reference");
                       w.key("reference");
                       w.begin_object();
                       w.key("snapshot");
                       wire::write(w, r.reference.snapshot);
                       w.key("reels");
                       w.begin_array();
                       for (const auto& row : r.reference.reels) {
                           w.begin_object();
                           w.member("slot", row.slot);
                           w.member_string("path", row.path.str());
                           w.key("reel");
                           w.begin_object();
                           std::visit(Overload{
                                          [&](const reel::Reel& x) {
                                              w.member_string("state", "reel");
                                              w.member("frames", x.frames);
                                              w.member("splices", x.splices);
                                              w.member("kept_splices", x.kept_splices);
                                              // `damage` and `reason` go out as the bare words of
                                              // `rows::write`, the same words the enumerations'
                                              // schemas list.
                                              w.key("damage");
                                              rows::write(w, x.damage);
                                          },
                                          [&](const reel::Unreadable& x) {
                                              w.member_string("state", "unreadable");
                                              w.key("reason");
                                              rows::write(w, x.reason);
                                          },
                                          [&](const reel::NotRead&) { w.member_string("state", "not_read"); },
                                      },
                                      row.reel);
                           w.end_object();
                           w.end_object();
                       }
                       w.end_array();
                       w.member("reel_count", r.reference.reel_count);
                       w.end_object();
                   },
                   [&](const outcome::NotFound&) { w.member_string("outcome", "not_found"); },
               },
               o);
    w.end_object();
}

namespace {

using rows::Generator;
using rows::Json;

// Three variants tagged by `state`, one for each branch of the writer's visit over `row.reel`.
Json reference_reel_schema(Generator& gen) {
    return gen.ref("ReferenceReel", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "state", "reel",
                    {
                        kit::u32("frames", "Whole frames of audio."),
                        kit::u32("splices",
                                 "Splices in the file, from its interior cues (contract Q-5b, Q-10: no boundary at 0,\n"
                                 "and the end cue is none). For a damaged reel this is what the file now says."),
                        kit::u32("kept_splices",
                                 "The splices the module keeps when it loads the reel: only those that start before\n"
                                 "2\u00b2\u00b3 frames, because it cuts a longer reel there (S-B, D-3, Q-7). Equal to `splices`\n"
                                 "for a reel within the limit."),
                        kit::named("damage", rows::row_damage_schema(g),
                                   "How the module damaged the file when it loaded it (S-B, K-8, F-5, F-6), or `none`."),
                    },
                    "A reel."),
                schema::variant("state", "unreadable",
                                {kit::named("reason", rows::unreadable_reason_schema(g), "Why.")},
                                "Not a reel, and why."),
                schema::variant("state", "not_read", {}, "The snapshot saw the file and did not read it."),
            },
            "What one slot file holds.");
    });
}

Json reference_row_schema(Generator& gen) {
    return gen.ref("ReferenceRow", [](Generator& g) {
        // The schema bounds the slot to 1 through 32, narrower than the byte the row carries.
        Json slot = kit::unsigned8();
        slot["minimum"] = 1;
        slot["maximum"] = 32;
        return schema::described(
            schema::object({
                kit::named("slot", std::move(slot), "The slot its name gives, 1\u201332: `mga.wav` is 10."),
                kit::named("path", text::ref<text::Detail>(g), "Its name as the card gives it, case kept."),
                kit::named("reel", reference_reel_schema(g), "What it holds."),
            }),
            "One slot file.");
    });
}

Json card_reference_schema(Generator& gen) {
    return gen.ref("CardReference", [](Generator& g) {
        // The bound of 256 on `reels` mirrors `most_rows`; `reel_count` stays the whole count.
        return schema::described(
            schema::object({
                kit::named("snapshot", wire::snapshot_summary_schema(g), "The snapshot."),
                kit::named("reels", kit::array(reference_row_schema(g), 256),
                           "The slot files in slot order, then by name; at most 256."),
                kit::u32("reel_count",
                         "How many slot files the snapshot holds: more than `reels` only past the bound, which no\n"
                         "FAT card reaches (32 slots, one spelling each)."),
            }),
            "A card's slot files as one snapshot holds them.");
    });
}

}  // namespace

// Builds the outcome's schema; its `reference` branch reaches the card, row and reel schemas
// through the generator passed down.
rows::Json reference_outcome_schema(rows::Generator& gen) {
    return gen.ref("ReferenceOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "reference",
                                {kit::named("reference", card_reference_schema(g), "The card as that snapshot holds it.")},
                                "The snapshot's slot files."),
                schema::variant("outcome", "not_found", {}, "The store holds no snapshot with that id."),
            },
            "What `return.reference` found.");
    });
}

}  // namespace tessal_host::protocol::returns::reference
