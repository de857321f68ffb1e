/*
 * Test builders that wrap each validating `make` of the reel model and turn a refusal into a test
 * failure. Identifiers come from plain numbers, versions get a hash filled from their id, and
 * spans get a mapping chosen by channel count. Splices, revisions and the target profile are built
 * the same way.
 */
#include "reel/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessal_reel::testing {
namespace {

template <class T, class E>
T must(std::expected<T, E> v) {
    if (!v) {
        // `ADD_FAILURE` records the refusal text without stopping; the throw then leaves the
        // builder, which has no value to return.
        ADD_FAILURE() << "fixture refused: " << v.error().text();
        throw std::runtime_error(v.error().text());
    }
    // The value is moved out of the `expected`, since the argument is a by-value copy owned here.
    return std::move(*v);
}

}  // namespace

SpliceId sid(std::uint64_t n) { return must(SpliceId::make(n)); }
SourceVersionId vid(std::uint64_t n) { return must(SourceVersionId::make(n)); }
ReelId rid(std::uint64_t n) { return must(ReelId::make(n)); }
RevisionId revid(std::uint64_t n) { return must(RevisionId::make(n)); }

ContentHash hash_of(std::uint8_t fill) {
    ContentHash h;
    h.bytes.fill(fill);
    return h;
}

SourceVersion version(std::uint64_t id, std::uint32_t rate, std::uint16_t channels, std::uint64_t frames,
                      std::optional<std::uint8_t> hash_fill) {
    // The default fill is the id reduced modulo 256 by the cast, so ids 1 and 257 share a hash
    // unless `hash_fill` is given.
    return must(SourceVersion::make(vid(id), hash_of(hash_fill.value_or(static_cast<std::uint8_t>(id))), rate,
                                    channels, frames));
}

StereoMapping mapping_for(const SourceVersion& v) {
    // This picks a mapping that `fits` accepts: mono for 1 channel, stereo for 2, and pair {0, 1}
    // for more, which fits because both indices are below the channel count.
    if (v.channels == 1) return StereoMapping::mono_duplicate();
    if (v.channels == 2) return StereoMapping::stereo();
    return StereoMapping::channel_pair(must(ChannelPair::make(0, 1)));
}

Span src(const SourceVersion& v, std::uint64_t start, std::uint64_t end, std::int32_t gain,
         std::optional<Fade> fade_in, std::optional<Fade> fade_out) {
    // The gain is not range-checked, because `SourceSpan::make` does not check the treatment.
    return must(SourceSpan::make(v, start, end, mapping_for(v), SpanTreatment{fade_in, fade_out, gain}));
}

Span sil(std::uint64_t frames) { return must(Span::silence(frames)); }
Fade fade(std::uint64_t frames, FadeCurve curve) { return must(Fade::make(frames, curve)); }
SpliceLabel label(const std::string& text) { return must(SpliceLabel::make(text)); }

Splice splice_of(std::uint64_t id, std::vector<Span> spans, const std::string& text) {
    return must(Splice::make(sid(id), label(text), std::move(spans)));
}

TargetProfile mg204() { return must(TargetProfile::make("mg204-reel-w1", "tessal-render-v1", 8'388'608, 48'000, 300)); }

ReelRevision revision_of(std::vector<Splice> splices, std::uint64_t reel, std::uint64_t rev) {
    // By default the reel is 1 and the revision is 1.
    return must(ReelRevision::make(rid(reel), revid(rev), std::move(splices)));
}

}  // namespace tessal_reel::testing
