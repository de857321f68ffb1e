/*
 * Checks how open_blob reports each kind of stored file. Every case is put into one shared test
 * store and opened by its SHA-256 with a cancel token that is never set. The test compares the
 * outcome with the case's expected RenderFailure, where no failure means the blob opened. The
 * cases cover a reel, plain PCM WAV files, and WAV files whose format, channel count, rate or data
 * length vary.
 */
#include "host/protocol/audition/snapshot.hpp"

#include "morphagene/testing/riff_fixture.hpp"
#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tessal_host::protocol::audition::snapshot_test {
namespace {

namespace kit = tessal_store::returns::testing;
namespace mt = tessal_morphagene::testing;

// Builds a RIFF holding the given fmt chunk body and a zero-filled data chunk of data_bytes bytes.
// For example, 200 bytes at the 16-bit mono block size of 2 gives 100 frames of silence.
kit::Bytes wav(const kit::Bytes& fmt, std::size_t data_bytes) {
    mt::Riff riff;
    riff.chunk("fmt ", fmt).chunk("data", kit::Bytes(data_bytes, 0));
    return riff.bytes();
}

// What a return render is given, or why it fails: a file that the decoder
// refuses is unavailable, and one that gives no plan is an invalid plan
// however its samples are coded.
TEST(ReturnRenderOpening, AFileTheDecoderRefusesIsUnavailableOnceItGivesAPlan) {
    kit::Store store;
    struct Case {
        const char* what;
        kit::Bytes bytes;
        std::optional<RenderFailure> failure;
    };
    const Case cases[] = {
        {"a sound reel", kit::reels::module_reel(900, {300}, 1), std::nullopt},
        {"16-bit mono at 8 kHz", wav(mt::fmt_body(1, 1, 8'000, 16'000, 2, 16), 200), std::nullopt},
        {"mu-law mono", wav(mt::fmt_body(7, 1, 8'000, 8'000, 1, 8), 100), failure::SourceUnavailable{}},
        {"PCM at 4,000 Hz", wav(mt::fmt_body(1, 2, 4'000, 16'000, 4, 16), 400), failure::SourceUnavailable{}},
        {"mu-law in three channels", wav(mt::fmt_body(7, 3, 8'000, 24'000, 3, 8), 300), failure::InvalidPlan{}},
        {"no sample rate", wav(mt::fmt_body(1, 2, 0, 0, 4, 16), 400), failure::InvalidPlan{}},
        {"mu-law without frames", wav(mt::fmt_body(7, 1, 8'000, 8'000, 1, 8), 0), failure::SourceUnavailable{}},
    };
    for (const auto& c : cases) {
        // Each case gets its own blob address, so the cases do not disturb one another.
        const auto blob = store.put(c.bytes);
        const auto opened = snapshot::open_blob(store.store().root, blob.bytes, tessal_render::output::CancelToken{});
        // A successful open becomes nullopt so that it compares equal to the cases that expect no
        // failure.
        const auto failure = opened ? std::nullopt : std::optional<RenderFailure>(opened.error());
        EXPECT_EQ(failure, c.failure) << c.what;
    }
}

}  // namespace
}  // namespace tessal_host::protocol::audition::snapshot_test
