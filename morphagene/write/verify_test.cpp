// Read-back verification of written reels.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "morphagene/inspect/walk.hpp"
#include "morphagene/testing/inspect_fixture.hpp"
#include "morphagene/testing/reel_writing.hpp"
#include "morphagene/write/verify.hpp"
#include "platform/sha256.hpp"

namespace verify_test {

using namespace tessal_morphagene::testing;
using tessal_morphagene::inspect::source::IoError;
using tessal_morphagene::inspect::source::IoKind;
using tessal_morphagene::inspect::source::MemorySource;
using tessal_morphagene::write::error::Disagreement;
using tessal_morphagene::write::error::VerifyFailure;
using tessal_morphagene::write::verify::readback;
using tessal_morphagene::write::verify::verify_written;
namespace vf = tessal_morphagene::write::error::verify_failure;
namespace refusal = tessal_morphagene::inspect::findings::refusal;

namespace {

// Wraps the bytes in a MemorySource so a test can verify an in-memory reel.
std::expected<tessal_morphagene::write::verify::VerifiedReel, VerifyFailure> verify_bytes(
    const Bytes& bytes, const mk::ReelMarkers& markers, const wr::WrittenReel& written) {
    MemorySource source(bytes);
    return verify_written(source, markers, written);
}

// Fails every read at least as long as `from_length`.
class FailingSource final : public tessal_morphagene::inspect::source::Source {
public:
    FailingSource(const Bytes& bytes, std::uint64_t from_length) : inner_(bytes), from_length_(from_length) {}
    // Fails by read size, not by offset. from_length 0 fails every read, including the inspector's
    // first.
    std::expected<void, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (buffer.size() >= from_length_) return std::unexpected(IoError{IoKind::InputOutputError, "Input/output error (os error 5)"});
        return inner_.read_at(offset, buffer);
    }
    // The length still matches the real bytes, so the length check passes and the failure shows up
    // at a read.
    std::uint64_t length() const override { return inner_.length(); }

private:
    MemorySource inner_;
    std::uint64_t from_length_;
};

}  // namespace

TEST(VerifyWritten, AFileWrittenAndReopenedVerifies) {
    // The process id keeps concurrent test runs from sharing the directory. create_new would
    // refuse a path left behind.
    const auto dir = std::filesystem::temp_directory_path() / ("reelfile-verify-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / ".mg1.wav.partial";
    // 20,000 frames with two inner boundaries give three splices and a file of real size that goes
    // through FileSink's 1 MiB buffer.
    const auto markers = markers_of(20'000, {5'000, 12'345});
    auto sink = tessal_morphagene::write::sink::FileSink::create_new(path, tessal_morphagene::write::sink::FileSink::render_buffer);
    ASSERT_TRUE(sink);
    auto w = wr::ReelWriter::begin(std::move(*sink), markers);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append(noise(20'000, 3)));
    auto done = wr::ReelWriter::finish(std::move(*w));
    ASSERT_TRUE(done);
    // The cast relies on the sink given to begin being this FileSink. fsync runs before the sink
    // is released, so the reopened file is read from what was written.
    ASSERT_EQ(::fsync(static_cast<tessal_morphagene::write::sink::FileSink&>(*done->sink).fd()), 0);
    // Destroying the FileSink closes the descriptor before the file is reopened for reading.
    done->sink.reset();

    auto source = tessal_morphagene::inspect::source::ReaderSource::open(path);
    ASSERT_TRUE(source);
    const auto verified = verify_written(*source, markers, done->reel);
    ASSERT_TRUE(verified) << verified.error().debug();
    EXPECT_EQ(verified->file_sha256, done->reel.file_sha256);
    EXPECT_EQ(verified->pcm_sha256, done->reel.pcm_sha256);
    EXPECT_EQ(verified->bytes, done->reel.bytes);
    std::filesystem::remove_all(dir);
}

TEST(VerifyWritten, ZeroFramesVerifiesAsTheBareHeader) {
    const auto markers = markers_of(0, {});
    const auto [bytes, reel] = write_reel(markers, {});
    // With no frames the file is only the 44-byte header, with no cue chunk. No byte lies in the
    // sample range, so the sample digest is the digest of empty input.
    const auto verified = verify_bytes(bytes, markers, reel);
    ASSERT_TRUE(verified) << verified.error().debug();
    EXPECT_EQ(verified->file_sha256, tessal_platform::sha256(bytes));
    EXPECT_EQ(verified->pcm_sha256, tessal_platform::sha256(std::string_view{}));
    EXPECT_EQ(verified->bytes, 44u);
}

TEST(VerifyWritten, NamedFailures) {
    // One boundary at 40 in 100 frames; each case below changes one thing in this good reel or its
    // writer facts.
    const auto markers = markers_of(100, {40});
    const auto [good, reel] = write_reel(markers, noise(100, 5));
    struct Case {
        const char* what;
        Bytes bytes;
        mk::ReelMarkers markers;
        wr::WrittenReel written;
        VerifyFailure expected;
    };
    Bytes longer = good, shorter = good, not_riff = good, sample = good;
    longer.push_back(0);
    shorter.pop_back();
    not_riff[0] = 'X';
    // Data starts at byte 44 and each frame is two 4-byte floats, so this is byte 3 of frame 50's
    // first sample. Structure is unchanged, so only the file digest catches it.
    sample[44 + 8 * 50 + 3] ^= 0x40;
    wr::WrittenReel lying = reel;
    // Only the writer's count is wrong. The file still matches the layout, so the expected Length
    // has equal numbers.
    lying.bytes += 1;
    wr::WrittenReel other_pcm = reel;
    // The file digest still matches, so the check reaches the sample digest.
    other_pcm.pcm_sha256[0] ^= 1;
    // Replacing the first byte turns RIFF into XIFF, which the inspector refuses. Boundaries {41}
    // keep the same layout length, so the mismatch surfaces only in readback.
    const Case cases[] = {
        {"one byte longer", longer, markers, reel, {vf::Length{good.size(), good.size() + 1}}},
        {"one byte shorter", shorter, markers, reel, {vf::Length{good.size(), good.size() - 1}}},
        {"writer counted other bytes", good, markers, lying, {vf::Length{good.size(), good.size()}}},
        {"not RIFF", not_riff, markers, reel, {vf::Refused{{refusal::NotRiff{FourCc::of("XIFF")}}}}},
        {"a sample byte", sample, markers, reel, {vf::FileDigest{}}},
        {"other boundaries", good, markers_of(100, {41}), reel, {vf::Readback{Disagreement::Boundaries}}},
        {"other sample digest", good, markers, other_pcm, {vf::PcmDigest{}}},
    };
    for (const auto& c : cases) {
        // Every case must fail with exactly the named failure, which also pins the order of
        // verify_written's checks.
        const auto r = verify_bytes(c.bytes, c.markers, c.written);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what << ": " << r.error().debug();
    }
}

TEST(VerifyWritten, ReadErrorsKeepTheirKind) {
    // 10,000 frames make an 80,000-byte data chunk. The whole file fits in one digest piece, which
    // is the only read of 1000 bytes or more.
    const auto markers = markers_of(10'000, {1});
    const auto [bytes, reel] = write_reel(markers, noise(10'000, 9));
    FailingSource digest_pass(bytes, 1000);  // the inspector's reads are all shorter
    // The inspector, header and trailer reads pass, and the single digest read fails. It is
    // reported as Io with the kind kept.
    EXPECT_EQ(verify_written(digest_pass, markers, reel).error(), (VerifyFailure{vf::Io{IoKind::InputOutputError}}));
    FailingSource everything(bytes, 0);
    // With every read failing, the inspector fails first at offset 0, so the error arrives as
    // Refused carrying the source's message.
    const auto r = verify_written(everything, markers, reel);
    ASSERT_TRUE(std::holds_alternative<vf::Refused>(r.error().value));
    EXPECT_EQ(r.error().debug(), "Refused(Io { offset: 0, message: \"Input/output error (os error 5)\" })");
}

// Every single changed byte is caught, and what differs is named by where it lies.
TEST(VerifyWritten, AnySingleChangedByteIsRejected) {
    // 6 frames make 48 data bytes after the 44-byte header, so bytes from 92 on are the cue chunk.
    const auto markers = markers_of(6, {2, 5});
    const auto [good, reel] = write_reel(markers, noise(6, 21));
    const std::size_t data_end = 44 + 6 * 8;
    ASSERT_TRUE(verify_bytes(good, markers, reel));
    // Each byte is changed three ways. Sample bytes are checked only by the file digest, header
    // bytes by the inspector, readback or header compare, and bytes after the data by readback or
    // the trailer compare.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes b = good;
            b[at] ^= flip;
            const auto r = verify_bytes(b, markers, reel);
            ASSERT_FALSE(r) << "byte " << at;
            const auto& v = r.error().value;
            if (at >= 44 && at < data_end) {
                EXPECT_TRUE(std::holds_alternative<vf::FileDigest>(v)) << at << ": " << r.error().debug();
            } else if (at < 44) {
                EXPECT_TRUE(std::holds_alternative<vf::Refused>(v) || std::holds_alternative<vf::Readback>(v) ||
                            std::holds_alternative<vf::HeaderBytes>(v))
                    << at << ": " << r.error().debug();
            } else {
                EXPECT_TRUE(std::holds_alternative<vf::Readback>(v) || std::holds_alternative<vf::MarkerBytes>(v))
                    << at << ": " << r.error().debug();
            }
        }
    }
    // A few by name.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return verify_bytes(b, markers, reel).error();
    };
    // Byte 8 is the W of WAVE, so the inspector refuses the form type.
    EXPECT_EQ(changed(8, 'w'), (VerifyFailure{vf::Refused{{refusal::NotWave{FourCc::of("wAVE")}}}}));
    EXPECT_EQ(changed(20, 1), (VerifyFailure{vf::Readback{Disagreement::Format}}));     // integer samples
    // A byte rate that disagrees with the other fmt fields is an inspector finding rather than a
    // format disagreement.
    EXPECT_EQ(changed(28, 1), (VerifyFailure{vf::Readback{Disagreement::Finding}}));    // byte rate
    // The cue count follows the 8-byte chunk header. Claiming 4 points where 3 are stored is a
    // finding.
    EXPECT_EQ(changed(data_end + 8, 4), (VerifyFailure{vf::Readback{Disagreement::Finding}}));  // cue count
    EXPECT_EQ(changed(data_end + 12, 1), (VerifyFailure{vf::Readback{Disagreement::Finding}}));  // ids 1, 1, 2
    // Cue points are 24 bytes each with the id first, so +48 is the third point's id. Ids 0, 1, 3
    // are valid but not consecutive, which is a convention disagreement.
    EXPECT_EQ(changed(data_end + 12 + 48, 3), (VerifyFailure{vf::Readback{Disagreement::Convention}}));  // ids 0, 1, 3
    // +24 reaches the second point and +4 its position field.
    EXPECT_EQ(changed(data_end + 12 + 24 + 4, 3), (VerifyFailure{vf::Readback{Disagreement::Finding}}));  // position
}

// The cases follow readback's order of checks, each breaking the first check that fails.
TEST(Readback, DisagreementsInOrder) {
    const auto markers = markers_of(100, {40});
    auto inspect_of = [](const Bytes& b) { return inspect_ok(b); };
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<Disagreement> expected;
    };
    // A zero extension size appended to the fmt body makes an 18-byte fmt, whose layout is not
    // Plain16.
    Bytes plain18 = float_stereo_fmt();
    put_u16(plain18, 0);
    // The three trailing zero bytes are the finding. The 44.1 kHz fmt keeps the byte rate (44100 ×
    // 8 = 352800) and the block align consistent, so only the rate disagrees. Ids starting at 1
    // and a missing end point both break the convention.
    const Case cases[] = {
        {"the reel", w1_reel(100, {40}), std::nullopt},
        {"cut", [] { auto b = w1_reel(100, {40}); b.resize(b.size() - 10); return b; }(), Disagreement::Incomplete},
        {"a finding", Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(100))
                          .chunk("cue ", cue_body({at(0, 40), at(1, 100)})).raw(Bytes(3, 0)).bytes(), Disagreement::Finding},
        {"a LIST after the cue", Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(100))
                                    .chunk("cue ", cue_body({at(0, 40), at(1, 100)})).chunk("LIST", list_body("INFO", {})).bytes(),
         Disagreement::Chunks},
        {"18-byte fmt", Riff().chunk("fmt ", plain18).chunk("data", zero_samples(100))
                            .chunk("cue ", cue_body({at(0, 40), at(1, 100)})).bytes(), Disagreement::Format},
        {"44.1 kHz", Riff().chunk("fmt ", fmt_body(3, 2, 44100, 352800, 8, 32)).chunk("data", zero_samples(100))
                         .chunk("cue ", cue_body({at(0, 40), at(1, 100)})).bytes(), Disagreement::Format},
        {"other frames", w1_reel(101, {40}), Disagreement::Frames},
        {"other boundaries", w1_reel(100, {41}), Disagreement::Boundaries},
        {"numbered from one", Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(100))
                                  .chunk("cue ", cue_body({at(1, 40), at(2, 100)})).bytes(), Disagreement::Convention},
        {"no end point", Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(100))
                             .chunk("cue ", cue_body({at(0, 40)})).bytes(), Disagreement::Convention},
    };
    for (const auto& c : cases) {
        const auto r = readback(inspect_of(c.bytes), markers);
        if (!c.expected)
            EXPECT_TRUE(r) << c.what;
        else
            EXPECT_EQ(r.error(), *c.expected) << c.what;
    }
    // A zero-frame reel passes with no cue chunk. Even an empty cue chunk changes the chunk list,
    // so it fails as Chunks.
    const auto empty = markers_of(0, {});
    EXPECT_TRUE(readback(inspect_ok(w1_reel(0, {})), empty));
    EXPECT_EQ(readback(inspect_ok(Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", {}).chunk("cue ", cue_body({})).bytes()), empty).error(),
              Disagreement::Chunks);
}

// Pins the debug text for each failure form: struct-like fields, a wrapped name, or a bare name.
TEST(VerifyWritten, FailureTexts) {
    EXPECT_EQ((VerifyFailure{vf::Length{88, 89}}.debug()), "Length { expected: 88, actual: 89 }");
    EXPECT_EQ((VerifyFailure{vf::Readback{Disagreement::Boundaries}}.debug()), "Readback(Boundaries)");
    EXPECT_EQ((VerifyFailure{vf::Io{IoKind::UnexpectedEof}}.debug()), "Io(UnexpectedEof)");
    EXPECT_EQ((VerifyFailure{vf::HeaderBytes{}}.debug()), "HeaderBytes");
    EXPECT_EQ((VerifyFailure{vf::Refused{{refusal::TooShort{3}}}}.debug()), "Refused(TooShort { length: 3 })");
}

}  // namespace verify_test
