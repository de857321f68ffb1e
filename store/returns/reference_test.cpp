/*
 * Checks reference() against a card built in the test kit's store, covering slot order, each kind
 * of holding and the entries it leaves out.
 */
#include "store/returns/reference.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

namespace tessal_store::returns::reference {
// Lets gtest print a ReferenceReel in failure messages: its name, its slot, the index of the held
// alternative and, for a reel, its four counts.
void PrintTo(const ReferenceReel& r, std::ostream* out) {
    *out << r.name << " slot " << int(r.slot) << " holds " << r.holds.index();
    if (const auto* reel = std::get_if<Reel>(&r.holds))
        *out << " " << reel->frames << "/" << reel->splices << "/" << reel->kept_splices << "/" << int(reel->damage);
}
}  // namespace tessal_store::returns::reference

namespace reference_test {

using namespace tessal_store::returns;
using namespace tessal_store::returns::reference;
namespace kit = tessal_store::returns::testing;
namespace mt = tessal_morphagene::testing;

namespace {

// 8-bit mono: one byte a frame, so that a reel longer than the module plays
// stays small. Cue points at the given frames.
kit::Bytes long_reel(std::uint32_t frames, const std::vector<std::uint32_t>& cues) {
    mt::Riff riff;
    riff.chunk("fmt ", mt::fmt_body(1, 1, 48000, 48000, 1, 8));
    riff.chunk("data", kit::Bytes(frames, 0x80));
    std::vector<mt::Point> points;
    // Cue k is placed at frame cues[k], in the order given.
    for (std::uint32_t k = 0; k < cues.size(); ++k) points.push_back(mt::at(k, cues[k]));
    riff.chunk("cue ", mt::cue_body(points));
    return riff.bytes();
}

}  // namespace

TEST(CardReference, EverySlotFileInSlotOrderWithWhatItHolds) {
    kit::Store store;
    auto cut16 = kit::reels::pcm16(0);
    mt::set_u32(cut16, 4, 10'000);  // a 16-bit file under a longer RIFF size
    // A digest that the mgc.wav entry points at; the test expects reading it to fail with an io
    // reason.
    const auto missing = kit::digest(kit::Bytes{1});
    // Entries are added out of slot order and in mixed case so that the sort is checked;
    // options.txt and sub/mg3.wav are expected to be left out.
    const auto manifest = kit::Card(store)
                              .file("options.txt", "1 0\n")
                              .file("mg2.wav", kit::reels::module_reel(3000, {1000, 2000}, 1))
                              .file("MG1.WAV", kit::reels::cut_to_header())
                              .file("mg1.wav", kit::reels::markers_in_audio(500, 2))
                              .file("Mga.WAV", cut16)
                              .file("mgb.wav", "text")
                              .file_of("mgc.wav", 10, missing)
                              .skipped("mgd.wav")
                              .file("sub/mg3.wav", kit::reels::module_reel(10, {}, 3))
                              .folder("sub")
                              .file("mg3.wav", long_reel(8'388'700, {8'388'600, 8'388'650, 8'388'700}))
                              .save();
    const auto list = reference::reference(manifest, store.blobs());
    using change::Damage;
    // Slot comes first, then names by bytes, so upper-case MG1.WAV comes before mg1.wav. mg3.wav
    // keeps two of its three splices because splices starting at or past 8,388,608 are not kept.
    const std::vector<ReferenceReel> want = {
        {"MG1.WAV", Reel{0, 0, 0, Damage::cut_to_header}, 1},
        {"mg1.wav", Reel{500, 1, 1, Damage::markers_in_audio}, 1},
        {"mg2.wav", Reel{3000, 3, 3, Damage::none}, 2},
        {"mg3.wav", Reel{8'388'700, 3, 2, Damage::none}, 3},
        {"Mga.WAV", Reel{0, 0, 0, Damage::none}, 10},
        {"mgb.wav", Unreadable{reel::ReelUnreadable::not_a_reel}, 11},
        {"mgc.wav", Unreadable{reel::ReelUnreadable::io}, 12},
        {"mgd.wav", NotRead{}, 13},
    };
    EXPECT_EQ(list, want);
    // A card whose only slot-like name is a folder yields an empty list.
    EXPECT_EQ(reference::reference(kit::Card(store).file("options.txt", "x").folder("mg1.wav").save(), store.blobs()),
              std::vector<ReferenceReel>{});
}

}  // namespace reference_test
