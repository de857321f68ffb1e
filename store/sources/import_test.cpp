/*
 * Tests of `import_reel` and `import_splices` against files written into a temporary directory.
 * The `Import` fixture keeps one registry for the whole test, so a second import of the same path
 * sees the source the first one registered. Its helpers throw the error's debug text when an
 * import fails, so a test can read the result directly. The cases cover module reels and other
 * reels, plain audio taken as one splice, label cleaning, empty audio, channel choice, markers
 * past the audio, refusals and a place held by other bytes.
 */
#include "store/sources/reel.hpp"
#include "store/sources/splices.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::sources_import_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
namespace mg = tessal_morphagene::testing;
using namespace testing;
using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;
using tessal_reel::ReelId;
using tessal_reel::RevisionId;
using tessal_reel::StereoMapping;
using MarkerConvention = reel::MarkerConvention;

// Used by tests that call `import_reel` directly; `reel_of` passes 5 and 9 instead, so the checks
// on the revision's ids tell the two apart.
const ReelId reel_one = ReelId::issued(1);
const RevisionId revision_one = RevisionId::issued(1);

// Keeps the splices' order, so a test can compare against a plain list such as {"", "Kick",
// "Snare"}.
std::vector<std::string> labels_of(const SpliceImport& imported) {
    std::vector<std::string> out;
    for (const auto& s : imported.splices) out.push_back(s.label.text());
    return out;
}

struct Stretch {
    std::uint64_t start, end;
    bool operator==(const Stretch&) const = default;
};

// Each splice is expected to hold one span; the check records a failure but does not stop the
// loop, which records the first span's source start and end.
std::vector<Stretch> stretches_of(const std::vector<splices::ImportedSplice>& imported) {
    std::vector<Stretch> out;
    for (const auto& s : imported) {
        EXPECT_EQ(s.spans.size(), 1u);
        out.push_back({s.spans.front().source()->start(), s.spans.front().source()->end()});
    }
    return out;
}

class Import : public ::testing::Test {
protected:
    TempDir dir;
    SourceRegistry registry;

    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const auto path = dir / name;
        fx::write_file(path, bytes);
        return path;
    }
    // Throwing fails the test with the error's debug text instead of going on with no value.
    SpliceImport splices_of(const std::filesystem::path& path, std::optional<std::string> name = {}) {
        auto imported = import_splices(registry, path, ModuleFormat::reel(), std::move(name));
        if (!imported) throw std::runtime_error(imported.error().debug());
        return std::move(*imported);
    }
    // Uses the default `ChannelPolicy` unless a test passes one, as the six-channel test does.
    Imported reel_of(const std::filesystem::path& path, ChannelPolicy policy = {}) {
        auto imported = import_reel(registry, path, ModuleFormat::reel(), ReelId::issued(5), RevisionId::issued(9),
                                    policy);
        if (!imported) throw std::runtime_error(imported.error().debug());
        return std::move(*imported);
    }
};

// 4800 frames with markers at 1000 and 3000 give three splices: [0,1000), [1000,3000) and
// [3000,4800). Label 0 goes to the splice that starts at the first marker, so the first splice has
// no label.
TEST_F(Import, AModuleReelKeepsItsSplicesAndLabels) {
    const auto path = write("reel.wav", module_reel(4800, {1000, 3000}, {{0, "Kick"}, {1, "Snare"}}));

    const Imported imported = reel_of(path);
    ASSERT_TRUE(imported.registered.has_value());
    EXPECT_FALSE(imported.registered->already_known);
    EXPECT_TRUE(imported.complete);
    EXPECT_EQ(imported.convention, MarkerConvention::FromZeroWithEnd);
    EXPECT_TRUE(imported.label_adjustments.empty());
    EXPECT_EQ(imported.revision.reel(), ReelId::issued(5));
    EXPECT_EQ(imported.revision.revision(), RevisionId::issued(9));
    const auto& splices = imported.revision.splices();
    ASSERT_EQ(splices.size(), 3u);
    for (std::size_t i = 0; i < splices.size(); ++i) {
        // Splice ids are expected to run from 1 in file order.
        EXPECT_EQ(splices[i].id.get(), i + 1);
        const auto* span = splices[i].spans.at(0).source();
        ASSERT_NE(span, nullptr);
        EXPECT_EQ(span->version(), imported.registered->version);
        EXPECT_EQ(span->mapping(), StereoMapping::stereo());
        EXPECT_EQ(span->gain(), 0);
        EXPECT_FALSE(span->fade_in().has_value());
    }

    // The same path through the other import finds the source that `reel_of` registered, so it
    // reports `already_known` and the same source id.
    const SpliceImport spliced = splices_of(path);
    EXPECT_TRUE(spliced.module_reel);
    EXPECT_TRUE(spliced.already_known);
    EXPECT_EQ(spliced.source, imported.registered->source);
    EXPECT_EQ(labels_of(spliced), (std::vector<std::string>{"", "Kick", "Snare"}));
    EXPECT_EQ(stretches_of(spliced.splices), (std::vector<Stretch>{{0, 1000}, {1000, 3000}, {3000, 4800}}));
}

// Only a reel in the module's own form is a module reel.
TEST_F(Import, OtherReelsAreNotModuleReels) {
    // The cue points are given as at(1, 100) and at(2, 200); the file is still cut at frames 100
    // and 200, but is not taken as a module reel.
    mg::Riff from_one;
    from_one.chunk("fmt ", mg::float_stereo_fmt())
        .chunk("data", mg::zero_samples(400))
        .chunk("cue ", mg::cue_body({mg::at(1, 100), mg::at(2, 200)}));
    const SpliceImport irregular = splices_of(write("from-one.wav", from_one.bytes()));
    EXPECT_FALSE(irregular.module_reel);
    EXPECT_EQ(stretches_of(irregular.splices), (std::vector<Stretch>{{0, 100}, {100, 200}, {200, 400}}));

    // Format tag 3 is IEEE float in WAV; 2 channels at 44,100 Hz, 8-byte frames (352,800 bytes a
    // second). A marker at frame 400, the end of the audio, starts no splice, so there are two:
    // [0,100) and [100,400).
    mg::Riff slow;
    slow.chunk("fmt ", mg::fmt_body(3, 2, 44'100, 352'800, 8, 32))
        .chunk("data", mg::zero_samples(400))
        .chunk("cue ", mg::cue_body({mg::at(0, 100), mg::at(1, 400)}));
    const SpliceImport editable = splices_of(write("slow.wav", slow.bytes()));
    EXPECT_FALSE(editable.module_reel);
    EXPECT_EQ(editable.splices.size(), 2u);
}

// The last two arguments to `noise_file` appear to be bits and seconds: 44,100 × 0.2 gives 8820
// frames and 22,050 × 0.2 gives 4410.
TEST_F(Import, PlainAudioIsOneSpliceNamedAfterItsFile) {
    const auto wav = noise_file(dir, "drums.wav", 44'100, 2, 16, 0.2);
    const auto flac = dir / "Bass line.flac";
    ASSERT_TRUE(fx::run("flac -s -f -o " + quoted(flac) + " " + quoted(wav)));
    // An even number of sample bytes: sox leaves out the pad byte of an odd last chunk.
    const auto aiff = noise_file(dir, "pad.take2.aiff", 22'050, 1, 24, 0.2);

    struct Case {
        std::filesystem::path path;
        const char* label;
        StereoMapping mapping;
        std::uint64_t frames;
    };
    // A mono file is expected to map to `mono_duplicate`, and only the last extension leaves the
    // label: "pad.take2.aiff" becomes "pad.take2".
    const Case cases[] = {
        {wav, "drums", StereoMapping::stereo(), 8820},
        {flac, "Bass line", StereoMapping::stereo(), 8820},
        {aiff, "pad.take2", StereoMapping::mono_duplicate(), 4410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const SpliceImport imported = splices_of(c.path);
        EXPECT_FALSE(imported.module_reel);
        EXPECT_FALSE(imported.already_known);
        EXPECT_EQ(labels_of(imported), (std::vector<std::string>{c.label}));
        ASSERT_EQ(imported.splices.size(), 1u);
        const auto* span = imported.splices[0].spans.at(0).source();
        EXPECT_EQ(span->mapping(), c.mapping);
        EXPECT_EQ(span->start(), 0u);
        EXPECT_EQ(span->end(), c.frames);
        EXPECT_EQ(registry.current_version(imported.source), span->version());
        // A second import of an unchanged file finds it registered.
        EXPECT_TRUE(splices_of(c.path).already_known);
    }
    // A WAV file without markers is one unlabelled splice to the reel import.
    const Imported whole = reel_of(wav);
    // With no markers the reel import reports `NoMarkers` and keeps the whole file as one splice.
    EXPECT_EQ(whole.convention, MarkerConvention::NoMarkers);
    ASSERT_EQ(whole.revision.splices().size(), 1u);
    EXPECT_EQ(whole.revision.splices()[0].label.text(), "");
    // The caller's name wins over the file's.
    EXPECT_EQ(labels_of(splices_of(aiff, "Pad")), (std::vector<std::string>{"Pad"}));
}

// A marker label loses its tab, not replacing it with "?", and is cut to 255 bytes: "Ab" plus 253
// x. The accented label stops at 254 bytes because the two-byte "é" would end at byte 256. Each
// change is recorded with the original text, the result and the label's index.
TEST_F(Import, LabelsAreMadeValid) {
    const std::string long_text = "Ab\t" + std::string(300, 'x');
    const std::string accented = std::string(254, 'y') + "\xC3\xA9z";
    const auto path = write("labels.wav", module_reel(3000, {1000, 2000}, {{0, long_text}, {1, accented}}));
    const Imported imported = reel_of(path);
    const auto& splices = imported.revision.splices();
    ASSERT_EQ(splices.size(), 3u);
    const std::string cleaned = "Ab" + std::string(253, 'x');
    EXPECT_EQ(splices[1].label.text(), cleaned);
    EXPECT_EQ(splices[2].label.text(), std::string(254, 'y'));
    EXPECT_EQ(imported.label_adjustments,
              (std::vector<LabelAdjustment>{{long_text, cleaned, 0}, {accented, std::string(254, 'y'), 1}}));

    // From file names: a newline becomes "?", and a long name is cut.
    const auto odd = dir / "kick\nloud.wav";
    std::filesystem::copy_file(noise_file(dir, "plain.wav", 48'000, 1, 16, 0.05), odd);
    EXPECT_EQ(labels_of(splices_of(odd)), (std::vector<std::string>{"kick?loud"}));
    // A caller's 300-byte name is cut to 255 bytes as well.
    EXPECT_EQ(labels_of(splices_of(odd, std::string(300, 'n'))), (std::vector<std::string>{std::string(255, 'n')}));
}

// Tab, newline, DEL and the two-byte control U+0085 each become one "?". With 254 bytes before it
// the two-byte "é" would pass 255 and is dropped, while after 253 bytes it ends at exactly 255 and
// stays.
TEST(LabelFromName, ReplacesControlsAndStopsAt255Bytes) {
    struct Case {
        std::string name, label;
    };
    const std::vector<Case> cases = {
        {"Kick drum", "Kick drum"},
        {"a\tb\nc\x7F" "d\xC2\x85" "e", "a?b?c?d?e"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(254, 'a') + "\xC3\xA9" + "b", std::string(254, 'a')},
        {std::string(253, 'a') + "\xC3\xA9" + "b", std::string(253, 'a') + "\xC3\xA9"},
        {std::string(254, 'a') + "\n", std::string(254, 'a') + "?"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(label_from_name(c.name), c.label) << c.name.size();
}

// Only the last extension goes, a trailing slash is ignored, and a name with no stem gives
// nothing. Invalid bytes each become U+FFFD (EF BF BD), while a cut multi-byte sequence becomes a
// single U+FFFD.
TEST(FileStem, TakesTheLastComponentWithoutItsExtension) {
    struct Case {
        const char* path;
        std::optional<std::string> stem;
    };
    const std::vector<Case> cases = {
        {"/a/b.wav", "b"},
        {"/a/b.tar.gz", "b.tar"},
        {"/a/.hidden", ".hidden"},
        {"/a/noext", "noext"},
        {"/a/trailing.", "trailing"},
        {"/a/b.wav/", "b"},
        {"/a/..", ".."},
        {"relative.aiff", "relative"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/a/\xFF\xFEq.wav", "\xEF\xBF\xBD\xEF\xBF\xBDq"},
        {"/a/\xE2\x82.wav", "\xEF\xBF\xBD"},
        {"/a/\xF0\x9F\x8E\xB5.flac", "\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) EXPECT_EQ(splices::file_stem(c.path), c.stem) << c.path;
}

// Empty audio is an error to the splice import but an empty revision to the reel import, and
// neither registers a source.
TEST_F(Import, NoFramesIsNoSource) {
    const auto path = write("empty.wav", float_wave(2, 48'000, {}));
    EXPECT_EQ(import_splices(registry, path, ModuleFormat::reel()).error(), (ImportError{ImportError::NoFrames{}}));
    const Imported imported = reel_of(path);
    EXPECT_FALSE(imported.registered.has_value());
    EXPECT_TRUE(imported.revision.splices().empty());
    EXPECT_EQ(registry.source_count(), 0u);
}

// The splice import cannot choose a pair, so six channels are refused with `NeedsPair{6}` and
// nothing is registered.
TEST_F(Import, ManyChannelsNeedAPair) {
    const auto path = noise_file(dir, "six.wav", 48'000, 6, 16, 0.05);
    EXPECT_EQ(import_splices(registry, path, ModuleFormat::reel()).error(),
              (ImportError{ImportError::Registry{RegistryError{
                  RegistryError::ChannelMapping{MappingRefusal{MappingRefusal::NeedsPair{6}}}}}}));
    EXPECT_EQ(registry.source_count(), 0u);
    const Imported imported = reel_of(path, ChannelPolicy{ChannelChoice{4, 1}});
    EXPECT_EQ(imported.revision.splices().at(0).spans.at(0).source()->mapping(),
              StereoMapping::channel_pair(*tessal_reel::ChannelPair::make(4, 1)));
    // Channel 6 among six channels is out of range, so the test expects channels to count from 0.
    EXPECT_EQ(import_reel(registry, path, ModuleFormat::reel(), reel_one, revision_one,
                          ChannelPolicy{ChannelChoice{6, 1}})
                  .error(),
              (RegistryError{RegistryError::ChannelMapping{MappingRefusal{MappingRefusal::ChannelOutOfRange{6, 6}}}}));
}

// The data chunk's size is rewritten to count 100 more frames after the
// audio was decoded, with the file's time put back, so that only the marker
// frames disagree with the decoded ones.
TEST_F(Import, MarkersBeyondTheAudioAreDamage) {
    const Bytes bytes = module_reel(2000, {500});
    const auto path = write("grown.wav", bytes);
    // `std::end("data") - 1` leaves out the literal's terminating null, so the search matches the
    // four-byte chunk id.
    const auto data = std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1) - bytes.begin();
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto grow = [&](scan::Stage stage) {
        if (stage != scan::Stage::Decoded) return;
        Bytes size;
        fx::put_le32(size, (2000 + 100) * 8);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // The chunk's size field follows its four-byte id; eight bytes a frame, so it now claims
        // 2100 frames.
        ASSERT_EQ(::pwrite(fd, size.data(), 4, data + 4), 4);
        ::close(fd);
        // Putting back the access and modification times, with the length unchanged, leaves the
        // status compared by `io::still_unchanged` as it was, so the refusal is `Damaged` rather
        // than `Changed`.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto refused = import_reel_hooked(registry, path, ModuleFormat::reel(), reel_one, revision_one, {}, grow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (RegistryError{RegistryError::File{
                                   FileVerdict{Kind::Damaged, Recognition::HardwareCompatible, Reason::Malformed}}}));
    EXPECT_EQ(registry.source_count(), 0u);
}

// A missing path has no recognition, since nothing was read; a FLAC file is recognised as editable
// audio but is not a reel.
TEST_F(Import, FileRefusalsCarryWhatWasRecognised) {
    EXPECT_EQ(import_reel(registry, dir / "none.wav", ModuleFormat::reel(), reel_one, revision_one, {}).error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Unreadable, std::nullopt, Reason::Missing}}}));
    const auto flac_src = noise_file(dir, "f.wav", 48'000, 2, 16, 0.05);
    const auto flac = dir / "f.flac";
    ASSERT_TRUE(fx::run("flac -s -f -o " + quoted(flac) + " " + quoted(flac_src)));
    EXPECT_EQ(import_reel(registry, flac, ModuleFormat::reel(), reel_one, revision_one, {}).error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Unsupported, Recognition::Editable, Reason::NotAReel}}}));
    EXPECT_EQ(registry.source_count(), 0u);
    // Bytes 0xFF 0xFB start an MPEG audio frame header, so the file is recognised as MP3 and
    // refused as unsupported.
    const auto mp3 = write("song.mp3", Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0});
    EXPECT_EQ(import_splices(registry, mp3, ModuleFormat::reel()).error(),
              (ImportError{ImportError::Registry{RegistryError{
                  RegistryError::File{FileVerdict{Kind::Unsupported, Recognition::Recognized, Reason::Mp3}}}}}));
}

// A changed file at a registered source's place is refused by either import.
TEST_F(Import, AHeldPlaceWithOtherBytesIsRefused) {
    const auto path = noise_file(dir, "take.wav", 48'000, 2, 16, 0.05);
    const SpliceImport first = splices_of(path);
    // Other bytes are written at the registered source's path.
    fx::write_file(path, fx::wave16(2, 48'000, 100));
    auto refused = import_splices(registry, path, ModuleFormat::reel());
    ASSERT_FALSE(refused.has_value());
    const auto* registry_error = std::get_if<ImportError::Registry>(&refused.error().value);
    ASSERT_NE(registry_error, nullptr);
    const auto* held = std::get_if<RegistryError::PlaceHeld>(&registry_error->error.value);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->source, first.source);
}

}  // namespace
}  // namespace tessal_store::sources::sources_import_test
