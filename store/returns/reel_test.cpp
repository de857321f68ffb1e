/*
 * Tests the reel reader against reels from the testing writer and hand-built RIFF bytes. Each file
 * is written to its own temporary file and read back through the descriptor. Splice and audio
 * digests are checked against an outside dd | sha256sum of the same byte stretch. Other tests
 * cover how labels, unknown chunks and format variants change the facts, the two damage patterns,
 * each reason for refusal, and how a stop predicate cuts reads short. They also check that
 * audible_in agrees with a full read, and run 1500 mutated files through the reader.
 */
#include "store/returns/reel.hpp"

#include "morphagene/testing/reel_writing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace reel_test {

namespace fs = std::filesystem;
using namespace tessal_store::returns::reel;
namespace mt = tessal_morphagene::testing;
using mt::Bytes;
using tessal_store::snapshots::Sha256;

namespace {

// A file of the test's own holding the bytes, open for reading.
class ReelFile {
public:
    // mkstemp replaces the X's with a unique name and creates the file. The bytes are written, the
    // descriptor closed, and the path reopened read-only for the reader.
    explicit ReelFile(const Bytes& bytes) {
        std::string pattern = (fs::temp_directory_path() / "tessal-reel-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        path_ = pattern;
        (void)::write(fd, bytes.data(), bytes.size());
        ::close(fd);
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // Closes the descriptor and deletes the file, so each test leaves no temporary files behind.
    ~ReelFile() {
        ::close(fd_);
        fs::remove(path_);
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
};

// The file lives only for the read; the facts hold nothing tied to it.
std::variant<ReelFacts, ReelUnreadable> read_bytes(const Bytes& bytes) {
    ReelFile file(bytes);
    return read_reel(file.fd());
}

ReelFacts facts_of(const Bytes& bytes) {
    auto read = read_bytes(bytes);
    // Records a failure but returns empty facts, so the rest of the test still runs and reports.
    if (auto* reason = std::get_if<ReelUnreadable>(&read)) {
        ADD_FAILURE() << wire_name(*reason);
        return {};
    }
    return std::get<ReelFacts>(read);
}

// `dd … | sha256sum` of a stretch of the file.
std::string dd_sha256(const fs::path& path, std::uint64_t skip, std::uint64_t count) {
    // dd copies count bytes starting at byte skip. sha256sum prints the hex digest first, then a
    // name.
    const std::string command = "dd if='" + path.string() + "' iflag=skip_bytes,count_bytes skip=" +
                                std::to_string(skip) + " count=" + std::to_string(count) +
                                " status=none | sha256sum";
    FILE* pipe = ::popen(command.c_str(), "r");
    char out[65] = {};
    // Takes only the 64 hex characters of the digest, leaving the rest of the line unread.
    const std::size_t got = std::fread(out, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(out, got);
}

// Builds a 15-frame float stereo reel with cue points 0, 1 and 2 at frames 5, 10 and 15. Label
// entry k goes to cue point k. The junk chunk's body can be varied to change only the layout.
Bytes labelled_reel(const std::vector<std::string>& labels, const Bytes& unknown = mt::text_bytes("abcd")) {
    mt::Riff riff;
    riff.chunk("fmt ", mt::float_stereo_fmt());
    riff.chunk("junk", unknown);
    Bytes samples;
    // Thirty floats, two per stereo frame.
    for (int i = 0; i < 30; ++i) mt::put_f32(samples, static_cast<float>(i) / 64.0f);
    riff.chunk("data", samples);  // 15 frames
    riff.chunk("cue ", mt::cue_body({mt::at(0, 5), mt::at(1, 10), mt::at(2, 15)}));
    Bytes list;
    mt::put_id(list, "adtl");
    for (std::uint32_t k = 0; k < labels.size(); ++k) {
        const Bytes entry = mt::label_entry(k, mt::text_bytes(labels[k]));
        list.insert(list.end(), entry.begin(), entry.end());
    }
    riff.chunk("LIST", list);
    return riff.bytes();
}

Bytes extensible_fmt(std::uint16_t code, std::uint8_t last_guid_byte, std::uint16_t extra = 22) {
    // An extensible fmt chunk whose cbSize is extra. The extension holds 32 valid bits, channel
    // mask 3, the sub-format code, then fixed GUID bytes whose last byte is chosen by the caller.
    Bytes b = mt::fmt_body(0xFFFE, 2, 48000, 384000, 8, 32);
    mt::put_u16(b, extra);
    mt::put_u16(b, 32);
    mt::put_u32(b, 3);
    mt::put_u16(b, code);
    const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, last_guid_byte};
    b.insert(b.end(), std::begin(tail), std::end(tail));
    // 18 bytes of base plus extra: the default of 22 gives 40, and a smaller extra cuts the
    // extension short.
    b.resize(18 + extra);
    return b;
}

Bytes wav_with_fmt(const Bytes& fmt, const Bytes& samples) {
    // Only fmt and data, in that order, with the RIFF size matching the bytes.
    mt::Riff riff;
    riff.chunk("fmt ", fmt);
    riff.chunk("data", samples);
    return riff.bytes();
}

}  // namespace

TEST(ReelFacts, AWrittenReelsSplicesHashToTheirBytes) {
    // 4800 frames with interior boundaries at 1000 and 2500, so three splices.
    const auto markers = mt::markers_of(4800, {1000, 2500});
    auto [bytes, written] = mt::write_reel(markers, mt::noise(4800, 7));
    ReelFile file(bytes);
    auto read = read_reel(file.fd());
    ASSERT_TRUE(std::holds_alternative<ReelFacts>(read)) << wire_name(std::get<ReelUnreadable>(read));
    const auto& facts = std::get<ReelFacts>(read);
    EXPECT_EQ(facts.sample_rate, 48000u);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.bits_per_sample, 32);
    EXPECT_EQ(facts.block_align, 8);
    EXPECT_EQ(facts.format, FormatCode(format_code::Tag{3}));
    EXPECT_TRUE(facts.float_samples);
    EXPECT_TRUE(facts.plain_fmt);
    EXPECT_FALSE(facts.extensible_fmt);
    EXPECT_EQ(facts.frames, 4800u);
    EXPECT_EQ(facts.boundaries, (std::vector<std::uint64_t>{1000, 2500}));
    EXPECT_EQ(facts.end_cue, EndCue::FromZeroWithEnd);
    // The writer emits fmt, data and cue, and no label chunk.
    EXPECT_EQ(facts.chunk_ids, (std::vector<ChunkId>{{'f', 'm', 't', ' '}, {'d', 'a', 't', 'a'}, {'c', 'u', 'e', ' '}}));
    EXPECT_FALSE(facts.has_labels);
    EXPECT_FALSE(facts.riff_past_file_end);
    EXPECT_FALSE(facts.audio_starts_with_cue);
    EXPECT_TRUE(module_format(facts));
    EXPECT_EQ(damage_of(facts), std::nullopt);

    ASSERT_EQ(facts.splices.size(), 3u);
    const std::uint64_t edges[] = {0, 1000, 2500, 4800};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(facts.splices[k].start, edges[k]);
        EXPECT_EQ(facts.splices[k].end, edges[k + 1]);
        EXPECT_EQ(facts.splices[k].label, std::nullopt);
        // Each splice's bytes start at audio_offset + start × 8 and run for (end − start) × 8
        // bytes.
        EXPECT_EQ(facts.splices[k].sha256.to_hex(),
                  dd_sha256(file.path(), facts.audio_offset + edges[k] * 8, (edges[k + 1] - edges[k]) * 8));
        // Digesting the range again by region_payload must give the stored splice digest.
        EXPECT_EQ(region_payload(file.fd(), facts, edges[k], edges[k + 1]), facts.splices[k].sha256);
    }
    EXPECT_EQ(facts.audio_sha256.to_hex(), dd_sha256(file.path(), facts.audio_offset, 4800 * 8));
    EXPECT_EQ(facts.names(), (std::vector<std::string>{"", "", ""}));
    // An empty range is rejected.
    EXPECT_EQ(region_payload(file.fd(), facts, 10, 10), std::nullopt);
    // An end one past the last frame is rejected.
    EXPECT_EQ(region_payload(file.fd(), facts, 10, 4801), std::nullopt);
    // The full range equals the whole-audio digest.
    EXPECT_EQ(region_payload(file.fd(), facts, 0, 4800), facts.audio_sha256);
}

TEST(ReelFacts, LabelsAndUnknownChunksTouchOnlyWhatTheyAre) {
    // Labels on cue points 0 and 1 name the splices starting at frames 5 and 10.
    const auto a = facts_of(labelled_reel({"kick", "snare"}));
    EXPECT_TRUE(a.has_labels);
    // A label names the splice that begins at its cue point.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"", "kick", "snare"}));
    EXPECT_EQ(a.end_cue, EndCue::FromZeroWithEnd);
    // LIST is left out of the chunk list; the unknown chunk is in it.
    EXPECT_EQ(a.chunk_ids, (std::vector<ChunkId>{{'f', 'm', 't', ' '}, {'j', 'u', 'n', 'k'}, {'d', 'a', 't', 'a'},
                                                 {'c', 'u', 'e', ' '}}));

    // Only a label text differs, so every digest must match and only the names differ.
    const auto relabelled = facts_of(labelled_reel({"kick", "clap"}));
    EXPECT_EQ(relabelled.audio_sha256, a.audio_sha256);
    EXPECT_EQ(relabelled.layout_sha256, a.layout_sha256);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(relabelled.splices[k].sha256, a.splices[k].sha256);
    EXPECT_NE(relabelled.names(), a.names());

    // One byte of the junk chunk differs, so only the layout digest may change.
    const auto other_chunk = facts_of(labelled_reel({"kick", "snare"}, mt::text_bytes("abce")));
    EXPECT_EQ(other_chunk.audio_sha256, a.audio_sha256);
    EXPECT_EQ(other_chunk.names(), a.names());
    EXPECT_NE(other_chunk.layout_sha256, a.layout_sha256);
}

TEST(ReelFacts, FormatsFramesAndEmptyAudio) {
    // 83 bytes at block align 8.
    Bytes samples(8 * 10 + 3, 1);  // ten frames and three bytes of an eleventh
    auto partial = facts_of(wav_with_fmt(mt::float_stereo_fmt(), samples));
    EXPECT_EQ(partial.frames, 10u);
    ASSERT_EQ(partial.splices.size(), 1u);  // no cue chunk: one splice, no label
    EXPECT_EQ(partial.splices[0].end, 10u);
    EXPECT_EQ(partial.end_cue, EndCue::NoCuePoints);
    EXPECT_TRUE(partial.boundaries.empty());
    // The audio digest covers the 80 whole-frame bytes, not the 3 trailing ones.
    EXPECT_EQ(partial.audio_sha256, Sha256::of(std::string(80, '\1')));

    // Five bytes are less than one frame: no positions, no splices, and the digest of no bytes.
    auto empty = facts_of(wav_with_fmt(mt::float_stereo_fmt(), Bytes(5, 0)));
    EXPECT_EQ(empty.frames, 0u);
    EXPECT_TRUE(empty.splices.empty());
    EXPECT_EQ(empty.audio_sha256, Sha256::of(""));
    EXPECT_EQ(damage_of(empty), std::nullopt);  // the RIFF size matches the file

    // A GUID ending 0x71 resolves to the standard float code. The file is still extensible, so it
    // is not the module's format.
    auto float_guid = facts_of(wav_with_fmt(extensible_fmt(3, 0x71), Bytes(16, 0)));
    EXPECT_EQ(float_guid.format, FormatCode(format_code::Tag{3}));
    EXPECT_TRUE(float_guid.float_samples);
    EXPECT_TRUE(float_guid.extensible_fmt);
    EXPECT_FALSE(float_guid.plain_fmt);
    EXPECT_FALSE(module_format(float_guid));

    auto foreign = facts_of(wav_with_fmt(extensible_fmt(3, 0x72), Bytes(16, 0)));
    // An unresolved GUID is recorded as the digest of its lowercase hyphenated text.
    EXPECT_EQ(foreign.format, FormatCode(format_code::Guid{Sha256::of("00000003-0000-0010-8000-00aa00389b72")}));
    EXPECT_FALSE(foreign.float_samples);

    Bytes short_extensible = mt::fmt_body(0xFFFE, 2, 48000, 384000, 8, 32);
    // cbSize 0 leaves no extension to read, so the raw extensible tag stands as the format.
    mt::put_u16(short_extensible, 0);
    auto short_ext = facts_of(wav_with_fmt(short_extensible, Bytes(16, 0)));
    EXPECT_EQ(short_ext.format, FormatCode(format_code::Tag{0xFFFE}));
    EXPECT_TRUE(short_ext.extensible_fmt);

    // Integer PCM at 16 bits: tag 1, not float.
    auto pcm = facts_of(wav_with_fmt(mt::fmt_body(1, 1, 44100, 88200, 2, 16), Bytes(20, 0)));
    EXPECT_EQ(pcm.format, FormatCode(format_code::Tag{1}));
    EXPECT_FALSE(pcm.float_samples);
    EXPECT_FALSE(module_format(pcm));
}

TEST(ReelFacts, TheModulesTwoDamagePatterns) {
    // Cut to a bare header under the old RIFF size.
    mt::Riff bare;
    bare.chunk("fmt ", mt::float_stereo_fmt());
    bare.chunk("data", {});
    // A RIFF size of 4000 reaches past the short file, which makes riff_past_file_end true.
    bare.riff_size(4000);
    auto cut = facts_of(bare.bytes());
    EXPECT_TRUE(cut.riff_past_file_end);
    EXPECT_EQ(damage_of(cut), Damage::BareHeader);
    // A LIST chunk beside the two changes nothing; another chunk does.
    mt::Riff listed = bare;
    listed.chunk("LIST", mt::list_body("INFO", {}));
    EXPECT_EQ(damage_of(facts_of(listed.bytes())), Damage::BareHeader);
    mt::Riff fact = bare;
    // A fact chunk makes three chunk ids, so the pair no longer counts as bare.
    fact.chunk("fact", Bytes(4, 0));
    EXPECT_EQ(damage_of(facts_of(fact.bytes())), std::nullopt);

    // Audio bytes that begin with a copy of a cue chunk of two points.
    Bytes audio = mt::text_bytes("cue ");
    // A cue header claiming two points (size 52), padded with zeros to 160 bytes, or 20 frames. 60
    // ≤ 160, so the copy fits.
    mt::put_u32(audio, 4 + 24 * 2);
    mt::put_u32(audio, 2);
    audio.resize(8 * 20, 0);
    auto copied = facts_of(wav_with_fmt(mt::float_stereo_fmt(), audio));
    EXPECT_TRUE(copied.audio_starts_with_cue);
    EXPECT_EQ(damage_of(copied), Damage::CueInAudio);
    // The same bytes in another format are no damage.
    auto mono = facts_of(wav_with_fmt(mt::fmt_body(3, 1, 48000, 192000, 4, 32), audio));
    EXPECT_TRUE(mono.audio_starts_with_cue);
    EXPECT_EQ(damage_of(mono), std::nullopt);

    // A size of 76 against a count of 2, where 52 is expected.
    mt::set_u32(audio, 4, 4 + 24 * 3);  // a size that does not match the count
    EXPECT_FALSE(facts_of(wav_with_fmt(mt::float_stereo_fmt(), audio)).audio_starts_with_cue);
}

TEST(ReelFacts, WhyAFileDoesNotReadAsAReel) {
    const auto markers = mt::markers_of(100, {40});
    // 100 frames with one interior boundary at 40.
    const Bytes good = mt::write_reel(markers, mt::noise(100, 3)).first;

    Bytes cut_audio = good;
    // Keeps the 44 header bytes and 50 of the 100 frames. The data chunk still declares 800 bytes,
    // and the cue chunk after it is lost.
    cut_audio.resize(44 + 8 * 50);  // ends inside the audio, the cue chunk lost
    Bytes no_data;
    {
        mt::Riff r;
        r.chunk("fmt ", mt::float_stereo_fmt());
        no_data = r.bytes();
    }
    Bytes short_cue;
    {
        mt::Riff r;
        r.chunk("fmt ", mt::float_stereo_fmt());
        r.chunk("data", Bytes(80, 0));
        // The chunk claims three points but holds one.
        r.chunk("cue ", mt::cue_body({mt::at(0, 5)}, 3));  // declares three points, holds one
        short_cue = r.bytes();
    }
    Bytes unreadable_cue;
    {
        mt::Riff r;
        r.chunk("fmt ", mt::float_stereo_fmt());
        r.chunk("data", Bytes(80, 0));
        // Two bytes are too few for even the point count.
        r.chunk("cue ", Bytes(2, 0));
        unreadable_cue = r.bytes();
    }
    struct Case {
        const char* name;
        Bytes bytes;
        ReelUnreadable reason;
    };
    const Case cases[] = {
        {"eleven bytes", Bytes(11, 0), ReelUnreadable::not_a_reel},
        {"not RIFF", mt::text_bytes("RIFX\0\0\0\0WAVEfmt "), ReelUnreadable::not_a_reel},
        {"no fmt", [] { mt::Riff r; r.chunk("data", Bytes(8, 0)); return r.bytes(); }(), ReelUnreadable::no_format},
        {"block align 0", wav_with_fmt(mt::fmt_body(3, 2, 48000, 0, 0, 32), Bytes(8, 0)), ReelUnreadable::no_format},
        {"no data", no_data, ReelUnreadable::no_audio},
        {"audio cut short", cut_audio, ReelUnreadable::audio_cut_short},
        {"cue points missing", short_cue, ReelUnreadable::markers_incomplete},
        {"cue chunk unreadable", unreadable_cue, ReelUnreadable::markers_incomplete},
    };
    for (const auto& c : cases) {
        auto read = read_bytes(c.bytes);
        ASSERT_TRUE(std::holds_alternative<ReelUnreadable>(read)) << c.name;
        // The reason's wire name is printed so that a mismatch shows what was returned.
        EXPECT_EQ(std::get<ReelUnreadable>(read), c.reason) << c.name << ": " << wire_name(std::get<ReelUnreadable>(read));
    }
}

TEST(ReelFacts, AudioToHearIsJudgedFromTheHeadAsFromTheWholeFile) {
    const Bytes reel = mt::write_reel(mt::markers_of(100, {40}), mt::noise(100, 3)).first;
    Bytes cut_audio = reel;
    cut_audio.resize(44 + 8 * 50);
    // Three cue points at frames 0, 50 and 100, prefixed with a cue id and a size equal to the
    // body length. Padded to 800 bytes, that is 100 stereo float frames.
    Bytes markers_in_audio = mt::cue_body({mt::at(0, 0), mt::at(1, 50), mt::at(2, 100)});
    markers_in_audio.insert(markers_in_audio.begin(), {'c', 'u', 'e', ' ', 0, 0, 0, 0});
    mt::set_u32(markers_in_audio, 4, static_cast<std::uint32_t>(markers_in_audio.size() - 8));
    markers_in_audio.resize(8 * 100);
    // 200 bytes: 100 frames at a 16-bit mono block align of 2.
    Bytes mono16(2 * 100, 1);
    // A 40-byte extensible format chunk: 24 valid bits in 32, stereo with
    // the speaker mask given, integer PCM by its sub-format GUID.
    const auto extensible = [](std::uint32_t mask) {
        Bytes fmt = mt::fmt_body(0xFFFE, 2, 48'000, 384'000, 8, 32);
        mt::put_u16(fmt, 22);
        mt::put_u16(fmt, 24);
        mt::put_u32(fmt, mask);
        fmt.insert(fmt.end(), {0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        return fmt;
    };
    // IMA ADPCM as sox writes it: a 20-byte format chunk, 4 bits a sample,
    // blocks of 256 bytes.
    Bytes ima_adpcm = mt::fmt_body(0x11, 1, 8'000, 4'055, 256, 4);
    // cbSize 2 followed by its two extension bytes, so the chunk is 20 bytes.
    ima_adpcm.insert(ima_adpcm.end(), {2, 0, 0xF9, 0x01});
    const auto refused = [](std::uint32_t rate, std::uint16_t channels, std::uint64_t frames) {
        // Same rate, channels and frames as an accepted file, with only the refusal flag set.
        return Audible{rate, channels, frames, true};
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Audible> audible;
    };
    const Case cases[] = {
        {"a reel", reel, Audible{48'000, 2, 100}},
        {"16-bit mono at 44.1 kHz", wav_with_fmt(mt::fmt_body(1, 1, 44'100, 88'200, 2, 16), mono16),
         Audible{44'100, 1, 100}},
        {"no frames", wav_with_fmt(mt::float_stereo_fmt(), {}), std::nullopt},
        {"the markers over the audio", wav_with_fmt(mt::float_stereo_fmt(), markers_in_audio), std::nullopt},
        // Outside the module's format the same bytes are audio.
        {"the same bytes as mono", wav_with_fmt(mt::fmt_body(3, 1, 48'000, 192'000, 4, 32), markers_in_audio),
         Audible{48'000, 1, 200}},
        {"audio cut short", cut_audio, std::nullopt},
        {"thirty bytes of text", mt::text_bytes("a settings file, not a reel..."), std::nullopt},
        // Audio the decoder takes, at the edges of what it takes.
        {"16-bit mono at 8 kHz", wav_with_fmt(mt::fmt_body(1, 1, 8'000, 16'000, 2, 16), mono16),
         Audible{8'000, 1, 100}},
        {"16-bit mono at 384 kHz", wav_with_fmt(mt::fmt_body(1, 1, 384'000, 768'000, 2, 16), mono16),
         Audible{384'000, 1, 100}},
        {"24 bits in 32, extensible", wav_with_fmt(extensible(0x3), Bytes(800, 0)), Audible{48'000, 2, 100}},
        // Audio whose format chunk the decoder refuses.
        {"extensible with a mask of three speakers", wav_with_fmt(extensible(0x7), Bytes(800, 0)),
         refused(48'000, 2, 100)},
        {"mu-law", wav_with_fmt(mt::fmt_body(7, 1, 8'000, 8'000, 1, 8), Bytes(100, 0xFF)), refused(8'000, 1, 100)},
        {"IMA ADPCM", wav_with_fmt(ima_adpcm, Bytes(512, 0)), refused(8'000, 1, 2)},
        {"12-bit PCM", wav_with_fmt(mt::fmt_body(1, 1, 48'000, 96'000, 2, 12), mono16), refused(48'000, 1, 100)},
        {"16-bit mono at 7,999 Hz", wav_with_fmt(mt::fmt_body(1, 1, 7'999, 15'998, 2, 16), mono16),
         refused(7'999, 1, 100)},
        {"16-bit mono at 384,001 Hz", wav_with_fmt(mt::fmt_body(1, 1, 384'001, 768'002, 2, 16), mono16),
         refused(384'001, 1, 100)},
        {"a byte rate one over", wav_with_fmt(mt::fmt_body(1, 1, 44'100, 88'201, 2, 16), mono16),
         refused(44'100, 1, 100)},
        {"a block align of two samples in mono", wav_with_fmt(mt::fmt_body(1, 1, 44'100, 176'400, 4, 16), mono16),
         refused(44'100, 1, 50)},
        // Chunks around the format chunk that the decoder refuses.
        {"audio that is not whole frames", wav_with_fmt(mt::fmt_body(1, 1, 44'100, 88'200, 2, 16), Bytes(201, 1)),
         refused(44'100, 1, 100)},
        {"a broadcast chunk too short to be one",
         [&] {
             mt::Riff r;
             r.chunk("bext", Bytes(100, 0)).chunk("fmt ", mt::fmt_body(1, 1, 44'100, 88'200, 2, 16)).chunk("data", mono16);
             return r.bytes();
         }(),
         refused(44'100, 1, 100)},
    };
    // Each case is judged both from the head alone and from a full read; a failed full read counts
    // as none.
    for (const auto& c : cases) {
        ReelFile file(c.bytes);
        EXPECT_EQ(audible_in(file.fd()), c.audible) << c.name;
        auto read = read_reel(file.fd());
        const auto* whole = std::get_if<ReelFacts>(&read);
        EXPECT_EQ(whole ? audible(*whole) : std::nullopt, c.audible) << c.name;
    }
}

TEST(ReelFacts, AStopEndsTheReadAsIo) {
    ReelFile file(labelled_reel({"a"}));
    int asked = 0;
    // The predicate fires on its first call, before any pread.
    EXPECT_EQ(read_reel_until(file.fd(), [&] { return ++asked >= 1; }),
              (std::variant<ReelFacts, ReelUnreadable>(ReelUnreadable::io)));
    EXPECT_EQ(asked, 1);  // before the first audio read
    // Three audio regions, then the layout: the fourth check stops the layout pass.
    asked = 0;
    // Each of the three 5-frame regions is 40 bytes, one read each, so the first three calls pass.
    // The fourth comes at the first layout chunk.
    EXPECT_EQ(read_reel_until(file.fd(), [&] { return ++asked >= 4; }),
              (std::variant<ReelFacts, ReelUnreadable>(ReelUnreadable::io)));
    EXPECT_EQ(asked, 4);
}

TEST(ReelFacts, MutatedReelsAlwaysGiveFactsOrAReason) {
    const auto markers = mt::markers_of(600, {100, 250, 400});
    const Bytes base = labelled_reel({"x", "yy"});
    const Bytes written = mt::write_reel(markers, mt::noise(600, 11)).first;
    // A fixed seed makes every round repeatable; a failure names its round.
    std::mt19937_64 rng(20);
    int facts = 0, reasons = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes bytes = round % 2 ? base : written;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Needs a non-empty buffer; the check below keeps it from ever being empty.
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 5) {
                case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
                // Truncates the file at a random point.
                case 2: bytes.resize(at); break;
                case 3:  // a large size field
                    if (at + 4 <= bytes.size()) {
                        mt::set_u32(bytes, at, static_cast<std::uint32_t>(rng()));
                    }
                    break;
                // Inserts a run of 1 to 40 copies of one byte.
                default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 40, 0x63);
            }
            // An empty buffer would make the next rng() % bytes.size() divide by zero.
            if (bytes.empty()) bytes.push_back(0);
        }
        ReelFile file(bytes);
        auto read = read_reel(file.fd());
        // The head alone never judges otherwise than the whole read.
        const auto* whole = std::get_if<ReelFacts>(&read);
        ASSERT_EQ(audible_in(file.fd()), whole ? audible(*whole) : std::nullopt) << "round " << round;
        if (auto* f = std::get_if<ReelFacts>(&read)) {
            ++facts;
            // Any file that yields facts must have passed the zero block-align check.
            ASSERT_NE(f->block_align, 0);
            std::uint64_t at = 0;
            // Splices must run back to back from frame 0, each non-empty, and end at the frame
            // count.
            for (const auto& splice : f->splices) {
                ASSERT_EQ(splice.start, at);
                ASSERT_LT(splice.start, splice.end);
                at = splice.end;
            }
            if (!f->splices.empty()) {
                ASSERT_EQ(at, f->frames);
            }
        } else {
            ++reasons;
        }
    }
    // Both outcomes must occur, or the mutations tested only one path.
    EXPECT_GT(facts, 0);
    EXPECT_GT(reasons, 0);
}

}  // namespace reel_test
