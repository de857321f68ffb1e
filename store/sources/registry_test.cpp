/*
 * Exercises SourceRegistry on real files in a temporary directory: each test writes small stereo
 * float WAVE files, assesses them with facts_of and registers them through the fixture. The tests
 * cover matching by bytes and by place, id counters and their limits, recheck, relink, accepting
 * changes, reassessing a restored registry, the depth of a clone and the error texts. Refusals are
 * checked against a clone taken just before them, so each test also shows that a refused call
 * leaves the registry equal to what it was.
 */
#include "store/sources/registry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::registry_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;
using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;
using tessal_reel::SourceVersionId;

// The counters' last value, used to restore a registry whose ids are at their end.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// A small stereo float file whose bytes differ for each seed.
Bytes audio(int seed, std::size_t frames = 64) {
    std::vector<float> samples(2 * frames);
    // Each sample is ((seed * 31 + i) mod 97) / 100, between 0 and 0.96; the first sample is 0.31
    // for seed 1 and 0.62 for seed 2, so different seeds give different bytes.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((seed * 31 + i) % 97) / 100.0f;
    return float_wave(2, 48'000, samples);
}

class Registry : public ::testing::Test {
protected:
    TempDir dir;
    SourceRegistry registry;

    // Writes the seed's audio under name in the temporary directory and answers the path; tests
    // also call fx::write_file directly to change a file's bytes in place.
    std::filesystem::path file(const std::string& name, int seed) {
        const auto path = dir / name;
        fx::write_file(path, audio(seed));
        return path;
    }
    // Throws with the error's debug form, so an unexpected refusal fails the test with the variant
    // named.
    Registered add(const std::filesystem::path& path) {
        auto registered = registry.register_file(path, facts_of(path));
        if (!registered) throw std::runtime_error(registered.error().debug());
        return *registered;
    }
    // For tests that expect a refusal and compare the error itself.
    std::expected<Registered, RegistryError> try_add(const std::filesystem::path& path) {
        return registry.register_file(path, facts_of(path));
    }
};

TEST_F(Registry, TheSameBytesAreOneSourceAndVersion) {
    const auto path = file("a.wav", 1);
    const Registered first = add(path);
    EXPECT_FALSE(first.already_known);
    // Ids start at 1, and the version's content hash is the file's SHA-256.
    EXPECT_EQ(first.source.get(), 1u);
    EXPECT_EQ(first.version.id.get(), 1u);
    EXPECT_EQ(first.version.hash.bytes, first.facts.file_sha256.bytes);
    EXPECT_EQ(first.version.frames, 64u);

    // Registering the same path again yields the same source and version, flagged as already
    // known.
    const Registered again = add(path);
    EXPECT_TRUE(again.already_known);
    EXPECT_EQ(again.source, first.source);
    EXPECT_EQ(again.version, first.version);

    // A copy under another name joins the version; the source keeps its place.
    std::filesystem::copy_file(path, dir / "copy.wav");
    const Registered copy = add(dir / "copy.wav");
    EXPECT_TRUE(copy.already_known);
    EXPECT_EQ(copy.version, first.version);
    EXPECT_EQ(registry.locator(first.source), path.string());
    EXPECT_EQ(registry.source_count(), 1u);

    const Registered other = add(file("b.wav", 2));
    EXPECT_FALSE(other.already_known);
    EXPECT_EQ(other.source.get(), 2u);
    EXPECT_EQ(other.version.id.get(), 2u);
    EXPECT_EQ(registry.owner(other.version.id), other.source);
    EXPECT_EQ(registry.current_version(other.source), other.version);
    EXPECT_EQ(registry.resolved_locator(other.source), std::filesystem::canonical(dir / "b.wav"));
    // Paging over two sources: skip 1 leaves the second, and take 1 keeps the first.
    EXPECT_EQ(registry.source_ids(0, 10), (std::vector<SourceId>{first.source, other.source}));
    EXPECT_EQ(registry.source_ids(1, 10), (std::vector<SourceId>{other.source}));
    EXPECT_EQ(registry.source_ids(0, 1), (std::vector<SourceId>{first.source}));
}

// Other bytes at a registered source's place: the same path, a symbolic link
// to it, or a hard link to it.
TEST_F(Registry, OtherBytesAtAHeldPlaceAreRefused) {
    const auto path = file("held.wav", 1);
    const Registered held = add(path);
    // held.wav now holds seed 2's bytes, and both links reach that file: the symbolic link matches
    // by canonical path and identity, the hard link only by device and inode.
    fx::write_file(path, audio(2));
    std::filesystem::create_symlink(path, dir / "link.wav");
    std::filesystem::create_hard_link(path, dir / "hard.wav");
    for (const char* name : {"held.wav", "link.wav", "hard.wav"}) {
        SCOPED_TRACE(name);
        // The clone lets the test show that the refusal changed nothing.
        const SourceRegistry before = registry.clone();
        const SourceFacts facts = facts_of(dir / name);
        auto refused = registry.register_file(dir / name, facts);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), (RegistryError{RegistryError::PlaceHeld{held.source, facts}}));
        EXPECT_EQ(registry, before);
    }
    // The held bytes at a held place are the known version.
    fx::write_file(path, audio(1));
    // The symbolic link now reaches the version's bytes, so it answers as known rather than as a
    // held place.
    EXPECT_TRUE(add(dir / "link.wav").already_known);
}

TEST_F(Registry, RefusesFactsNoSourceCanHave) {
    const auto path = file("a.wav", 1);
    SourceFacts facts = facts_of(path);
    SourceFacts none = facts;
    none.frames = 0;
    EXPECT_EQ(registry.register_file(path, none).error(), (RegistryError{RegistryError::NoFrames{none}}));
    SourceFacts no_rate = facts;
    no_rate.rate = 0;
    EXPECT_EQ(registry.register_file(path, no_rate).error(),
              (RegistryError{RegistryError::Model{tessal_reel::ModelError::ZeroFrameRate{}}}));
    SourceFacts no_channels = facts;
    no_channels.channels = 0;
    EXPECT_EQ(registry.register_file(path, no_channels).error(),
              (RegistryError{RegistryError::Model{tessal_reel::ModelError::ZeroChannels{}}}));
    // The refused registrations used up their version numbers.
    const Registered registered = add(path);
    // The NoFrames refusal issued no number and the two model refusals spent 1 and 2, so this
    // version is 3; no source was made before, so the source is 1.
    EXPECT_EQ(registered.version.id.get(), 3u);
    EXPECT_EQ(registered.source.get(), 1u);
}

TEST_F(Registry, ExhaustedCountersRefuse) {
    // With both counters restored at their end, the one registration left takes the largest ids,
    // the next is refused with ZeroId, and the version counter stays at largest.
    auto near_end = SourceRegistry::restore(RegistryRecords{{}, largest, largest});
    ASSERT_TRUE(near_end.has_value());
    registry = *near_end;
    const Registered last = add(file("a.wav", 1));
    EXPECT_EQ(last.source.get(), largest);
    EXPECT_EQ(last.version.id.get(), largest);
    EXPECT_EQ(try_add(file("b.wav", 2)).error(),
              (RegistryError{RegistryError::Model{tessal_reel::ModelError::ZeroId{}}}));
    EXPECT_EQ(registry.records().next_version, largest);

    // With only the source counter at its end, one more source is issued, after which a new file
    // is refused as Unsupported with Reason::Limit.
    auto no_sources = SourceRegistry::restore(RegistryRecords{{}, largest, 5});
    ASSERT_TRUE(no_sources.has_value());
    registry = *no_sources;
    add(file("c.wav", 3));
    EXPECT_EQ(try_add(file("d.wav", 4)).error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Unsupported, std::nullopt, Reason::Limit}}}));
}

TEST_F(Registry, RechecksWithoutChangingAnything) {
    const auto path = file("a.wav", 1);
    const Registered a = add(path);
    const SourceRegistry before = registry.clone();
    EXPECT_EQ(registry.recheck(a.source), (FileVerdict{Kind::Unchanged, std::nullopt, std::nullopt}));
    // An id never issued answers NoSuchSource rather than an error.
    EXPECT_EQ(registry.recheck(SourceId::issued(9)), (FileVerdict{Kind::NoSuchSource, std::nullopt, std::nullopt}));
    fx::write_file(path, audio(2));
    EXPECT_EQ(registry.recheck(a.source), (FileVerdict{Kind::Changed, std::nullopt, Reason::OtherBytes}));
    std::filesystem::remove(path);
    // A removed file is Unreadable and Missing; the equality below shows that no recheck changed
    // the registry.
    EXPECT_EQ(registry.recheck(a.source), (FileVerdict{Kind::Unreadable, std::nullopt, Reason::Missing}));
    EXPECT_EQ(registry, before);
}

TEST_F(Registry, RelinksOnlyToTheSameBytes) {
    const auto path = file("a.wav", 1);
    const Registered a = add(path);
    std::filesystem::create_directory(dir / "moved");
    std::filesystem::rename(path, dir / "moved" / "a.wav");
    fx::write_file(dir / "other.wav", audio(2));

    const SourceRegistry before = registry.clone();
    // Relinking to other bytes, to a missing file and for an unknown source are each refused.
    EXPECT_EQ(registry.relink(a.source, dir / "other.wav").error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Changed, std::nullopt, Reason::OtherBytes}}}));
    EXPECT_EQ(registry.relink(a.source, dir / "nothing.wav").error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Unreadable, std::nullopt, Reason::Missing}}}));
    EXPECT_EQ(registry.relink(SourceId::issued(7), dir / "moved" / "a.wav").error(),
              (RegistryError{RegistryError::UnknownSource{SourceId::issued(7)}}));
    EXPECT_EQ(registry, before);

    // The name of the file it was imported from outlives the move.
    ASSERT_TRUE(registry.keep_name(a.source, "TAKE.WAV"));
    // With a kept name and the same bytes at the new place, the relink keeps the name and current
    // version and recomputes the resolved path.
    ASSERT_TRUE(registry.relink(a.source, dir / "moved" / "a.wav").has_value());
    EXPECT_EQ(registry.kept_name(a.source), "TAKE.WAV");
    EXPECT_EQ(registry.locator(a.source), (dir / "moved" / "a.wav").string());
    EXPECT_EQ(registry.resolved_locator(a.source), std::filesystem::canonical(dir / "moved" / "a.wav"));
    EXPECT_EQ(registry.current_version(a.source), a.version);
    EXPECT_EQ(registry.recheck(a.source).kind, Kind::Unchanged);
}

TEST_F(Registry, AcceptsChangesAsVersions) {
    const auto path = file("a.wav", 1);
    const Registered first = add(path);
    const Registered other = add(file("b.wav", 2));

    fx::write_file(path, audio(3));
    auto changed = registry.accept_change(first.source, ModuleFormat::reel());
    ASSERT_TRUE(changed.has_value()) << changed.error().debug();
    EXPECT_FALSE(changed->already_known);
    EXPECT_EQ(changed->source, first.source);
    // Versions 1 and 2 belong to the two files, so the changed bytes become version 3.
    EXPECT_EQ(changed->version.id.get(), 3u);
    EXPECT_EQ(registry.current_version(first.source), changed->version);

    // Back to the older bytes: that version is current again, and no new one is made.
    fx::write_file(path, audio(1));
    auto back = registry.accept_change(first.source, ModuleFormat::reel());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->already_known);
    EXPECT_EQ(back->version, first.version);
    EXPECT_EQ(registry.current_version(first.source), first.version);
    // The records still report 4 as the next version, and the first source holds two versions, 1
    // and 3.
    EXPECT_EQ(registry.records().next_version, 4u);
    EXPECT_EQ(registry.records().sources.front().versions.size(), 2u);

    // Bytes that are another source's version.
    fx::write_file(path, audio(2));
    const SourceRegistry before = registry.clone();
    // Seed 2's bytes are version 2 of the other source, so taking them as the first source's
    // change is refused.
    EXPECT_EQ(registry.accept_change(first.source, ModuleFormat::reel()).error(),
              (RegistryError{RegistryError::VersionOfAnother{other.source, other.version.id}}));
    EXPECT_EQ(registry.accept_change(SourceId::issued(9), ModuleFormat::reel()).error(),
              (RegistryError{RegistryError::UnknownSource{SourceId::issued(9)}}));
    fx::write_file(path, float_wave(2, 48'000, {}));
    // An empty float wave decodes to no frames and is refused as NoFrames.
    EXPECT_TRUE(std::holds_alternative<RegistryError::NoFrames>(
        registry.accept_change(first.source, ModuleFormat::reel()).error().value));
    EXPECT_EQ(registry, before);
}

TEST_F(Registry, ReassessesTheCurrentFile) {
    const auto path = file("a.wav", 1);
    const Registered a = add(path);
    auto restored = SourceRegistry::restore(registry.records());
    ASSERT_TRUE(restored.has_value());
    // A restored registry holds records without facts until they are reassessed.
    ASSERT_FALSE(restored->record(a.version.id)->facts.has_value());

    auto facts = restored->reassess(a.source, ModuleFormat::reel());
    ASSERT_TRUE(facts.has_value()) << facts.error().debug();
    EXPECT_EQ(*facts, a.facts);
    EXPECT_EQ(restored->record(a.version.id)->facts, a.facts);

    fx::write_file(path, audio(2));
    EXPECT_EQ(restored->reassess(a.source, ModuleFormat::reel()).error(),
              (RegistryError{RegistryError::File{FileVerdict{Kind::Changed, std::nullopt, Reason::OtherBytes}}}));
    EXPECT_EQ(restored->reassess(SourceId::issued(4), ModuleFormat::reel()).error(),
              (RegistryError{RegistryError::UnknownSource{SourceId::issued(4)}}));

    // A stored decoded-audio digest that the same bytes no longer decode to.
    fx::write_file(path, audio(1));
    RegistryRecords records = registry.records();
    // Flipping one bit of the stored decoded-audio digest leaves the file digest intact, so
    // reassess passes the byte check and fails on the decoded audio.
    records.sources[0].versions[0].decoded_audio_sha256.bytes[0] ^= 1;
    auto altered = SourceRegistry::restore(records);
    ASSERT_TRUE(altered.has_value());
    EXPECT_EQ(altered->reassess(a.source, ModuleFormat::reel()).error(),
              (RegistryError{RegistryError::DecodedAudioDiffers{a.version.id}}));
}

TEST_F(Registry, ACloneIsDeep) {
    const Registered a = add(file("a.wav", 1));
    SourceRegistry copy = registry.clone();
    add(file("b.wav", 2));
    fx::write_file(dir / "a.wav", audio(3));
    ASSERT_TRUE(registry.accept_change(a.source, ModuleFormat::reel()).has_value());
    // The copy still holds one source, the first version with its facts, and a version counter
    // untouched by the later registration and change.
    EXPECT_EQ(copy.source_count(), 1u);
    EXPECT_EQ(copy.current_version(a.source), a.version);
    EXPECT_EQ(copy.record(a.version.id)->facts, a.facts);
    EXPECT_EQ(copy.records().next_version, 2u);
}

TEST(RegistryErrorText, SaysWhatWentWrong) {
    const SourceFacts facts;
    EXPECT_EQ((RegistryError{RegistryError::PlaceHeld{SourceId::issued(3), facts}}).text(),
              "The file lies where source 3 lies, and now holds other bytes than it.");
    // File errors use the verdict's own sentence, while Model errors put the model's text after a
    // fixed prefix.
    EXPECT_EQ((RegistryError{RegistryError::File{FileVerdict{Kind::Changed, std::nullopt, Reason::ChangedWhileRead}}})
                  .text(),
              "The file changed while it was read.");
    EXPECT_EQ((RegistryError{RegistryError::Model{tessal_reel::ModelError::ZeroId{}}}).text(),
              "The source does not fit the reel: identifier 0 is reserved.");
}

}  // namespace
}  // namespace tessal_store::sources::registry_test
