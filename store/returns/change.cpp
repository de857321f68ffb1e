/*
 * Compares two reels' facts field by field, for sample format alone or format plus audio digest,
 * and maps the reel module's damage report onto the three damage kinds a comparison row shows.
 */
#include "store/returns/change.hpp"

namespace tessal_store::returns::change {

bool same_sample_format(const ReelFacts& a, const ReelFacts& b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.bits_per_sample == b.bits_per_sample &&
           a.block_align == b.block_align && a.format == b.format;
}

bool same_audio(const ReelFacts& a, const ReelFacts& b) {
    return same_sample_format(a, b) && a.audio_sha256 == b.audio_sha256;
}

Damage damage_of(const ReelFacts& facts) {
    const auto damage = reel::damage_of(facts);
    if (!damage) return Damage::none;
    // Any damage other than a bare header is shown as markers in the audio.
    return *damage == reel::Damage::BareHeader ? Damage::cut_to_header : Damage::markers_in_audio;
}

}  // namespace tessal_store::returns::change
