// Exporting one reel to a file, on real sources made by sox: the road, the
// recognition of an unchanged earlier export, the refusals, cancels and
// refused steps, each leaving nothing of the export behind.
#include <gtest/gtest.h>

#include <fstream>

#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "render/export/file.hpp"
#include "render/export/reel_receipt.hpp"
#include "render/output/publish.hpp"
#include "render/testing/export_fixtures.hpp"

namespace file_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace ee = tessal_render::export_::export_error;
namespace re = tessal_render::error::render_error;
namespace file = tessal_render::export_::file;
using tessal_render::RenderError;
using tessal_render::export_::ExportError;
using tessal_render::export_::Step;
using tessal_render::output::CancelToken;
using tessal_render::testing::names_in;
using tessal_render::testing::RecordingSteps;
using tessal_render::testing::SoxSource;

// The session, reel and revision numbers in field order. They appear in the identity as ":3:5:8:".
const file::RevisionNumbers revision{3, 5, 8};

// Forwards reads to the sources' files, counting them, and runs `on_read`
// after each.
class WatchedSources final : public tessal_render::sources::SourceProvider {
public:
    // Owns the provider built from the source and sends every read through it.
    explicit WatchedSources(const SoxSource& source) : inner_(tessal_render::testing::provider_of(source)) {}
    std::expected<std::uint64_t, tessal_render::sources::SourceError> read(const tessal_reel::SourceVersion& v,
                                                                          std::uint64_t start, std::uint64_t count,
                                                                          std::vector<double>& out) override {
        // The count is raised before on_read runs, so on_read sees this read included, for example
        // 3 on the third read. The inner result is passed back unchanged.
        auto got = inner_->read(v, start, count, out);
        ++reads;
        if (on_read) on_read(reads);
        return got;
    }
    std::uint64_t reads = 0;
    std::function<void(std::uint64_t)> on_read;

private:
    std::unique_ptr<tessal_render::sources::SourceProvider> inner_;
};

// Trailing newlines are stripped so the output compares directly with values such as "48000".
// stderr is discarded, so a soxi failure gives an empty string.
std::string soxi(const std::string& flag, const fs::path& path) {
    std::string out = fx::run_output("soxi " + flag + " '" + path.string() + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The number of points in a reel file's cue chunk.
std::uint32_t cue_points(const fs::path& path) {
    // Walks the RIFF chunks starting at offset 12, just past the "RIFF", size and "WAVE" fields.
    // The first field of the "cue " chunk is its point count. Returns 0 when there is no cue
    // chunk.
    const auto b = fx::read_file(path);
    // The top byte is widened to 32 bits before the shift by 24, so a byte of 0x80 or more is not
    // shifted into int's sign bit.
    auto le32 = [&](std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
    };
    // The loop needs a full 8-byte chunk header, an id and a size, before it reads one.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le32(at + 4);
        if (std::string(b.begin() + at, b.begin() + at + 4) == "cue ") return le32(at + 8);
        // Odd-sized chunks carry one pad byte. For example, a 7-byte chunk at offset 36 moves the
        // walk to 36 + 8 + 7 + 1 = 52.
        at += 8 + size + (size & 1);
    }
    return 0;
}

class ReelExport : public ::testing::Test {
protected:
    // The sox sources are made once and shared by every test in the suite: a 48 kHz 32-bit float
    // file and a 44.1 kHz 24-bit file. Each test gets its own empty destination folder.
    static void SetUpTestSuite() {
        sources = new fx::TempDir;
        float48 = new SoxSource(tessal_render::testing::sox_source(*sources / "f48.wav", 48'000, "-e floating-point -b 32", 0.5, 1));
        pcm44 = new SoxSource(tessal_render::testing::sox_source(*sources / "p44.wav", 44'100, "-b 24", 0.5, 2));
    }
    static void TearDownTestSuite() {
        // The sources are deleted before the TempDir that holds their files.
        delete float48;
        delete pcm44;
        delete sources;
    }

    // Defaults to the pcm44 source and a plan with two boundaries over it. A test that passes a
    // plan over float48 must also pass float48, so the plan and the provider match. The fixture's
    // cancel, steps and on_read are used as they stand at the call.
    std::expected<file::ReelExport, ExportError> run(const fs::path& destination, bool headroom = false,
                                                     const std::shared_ptr<const tessal_reel::RenderPlan>& plan = nullptr,
                                                     const SoxSource* source = nullptr) {
        WatchedSources provider(source ? *source : *pcm44);
        // on_read is copied into each new provider, so changing it affects only later runs.
        provider.on_read = on_read;
        const auto p = plan ? plan : tessal_render::testing::plan_over(*pcm44, 2);
        auto got = file::export_reel_file_with_headroom(*p, provider, revision, destination, cancel, steps, headroom);
        // The read count is saved before the provider goes out of scope, so a test can check it
        // after run returns.
        reads = provider.reads;
        return got;
    }

    // Nothing of an export that did not happen: the folder holds `others` only.
    void expect_only(const std::vector<std::string>& others) { EXPECT_EQ(names_in(dir.path()), others); }

    static fx::TempDir* sources;
    static SoxSource* float48;
    static SoxSource* pcm44;
    // A new folder for each test, used as the destination's parent.
    fx::TempDir dir;
    CancelToken cancel;
    RecordingSteps steps;
    std::function<void(std::uint64_t)> on_read;
    std::uint64_t reads = 0;
};
fx::TempDir* ReelExport::sources = nullptr;
SoxSource* ReelExport::float48 = nullptr;
SoxSource* ReelExport::pcm44 = nullptr;

TEST_F(ReelExport, PublishesAVerifiedFileWithItsReceiptAndRecognisesIt) {
    // ReelExport::path is built from the resolved folder, so the expected paths start from the
    // canonical form of the temp folder and not from the path as given.
    const fs::path folder = fs::canonical(dir.path());
    const auto plan = tessal_render::testing::plan_over(*pcm44, 2);
    auto done = run(dir / "take.wav", false, plan);
    ASSERT_TRUE(done) << done.error().text();

    // seen holds the reported steps in order as (step, path) pairs. The first is Staged, carrying
    // the staging folder.
    const fs::path staged = steps.seen.front().second;
    EXPECT_EQ(steps.names(),
              (std::vector<std::string>{"Staged", "RenderedReel", "Verified", "Receipted", "Published", "ParentSynced"}));
    EXPECT_EQ(staged.parent_path(), folder);
    // The staging folder is a hidden sibling of the destination, named after it and after this
    // process's id.
    EXPECT_TRUE(staged.filename().string().starts_with(".take.wav.tessal-export-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(steps.seen[1].second, staged / "take.wav");
    EXPECT_EQ(steps.seen[2].second, staged);
    // The receipt is a hidden file beside the destination, written before the rename.
    EXPECT_EQ(steps.seen[3].second, folder / ".take.wav.tessal-export.json");
    EXPECT_EQ(steps.seen[4].second, folder / "take.wav");
    EXPECT_EQ(steps.seen[5].second, folder);
    expect_only({".take.wav.tessal-export.json", "take.wav"});

    EXPECT_EQ(done->path, folder / "take.wav");
    EXPECT_EQ(done->name, "take.wav");
    EXPECT_EQ(done->revision, revision);
    EXPECT_TRUE(done->parent_synced);
    EXPECT_FALSE(done->already_exported);
    ASSERT_TRUE(done->receipt);
    // The pcm44 source is 44.1 kHz 24-bit and the output is 48 kHz float, so the render converts.
    // Two boundaries make three splices.
    EXPECT_TRUE(done->receipt->converted);
    EXPECT_EQ(done->receipt->splices, 3u);
    EXPECT_EQ(done->sha256, done->receipt->file_sha256);
    EXPECT_EQ(done->bytes, fs::file_size(folder / "take.wav"));
    EXPECT_EQ(done->plan_digest, tessal_render::receipt::hex(plan->plan_digest()));
    EXPECT_EQ(done->audio_digest, tessal_render::receipt::hex(plan->audio_digest()));
    // sha256sum checks the hash on its own. cut keeps the 64 hex digits, and the output still ends
    // with the newline.
    EXPECT_EQ(fx::run_output("sha256sum '" + (folder / "take.wav").string() + "' | cut -c1-64"), done->sha256 + "\n");
    EXPECT_EQ(soxi("-r", folder / "take.wav"), "48000");
    EXPECT_EQ(soxi("-c", folder / "take.wav"), "2");
    EXPECT_EQ(soxi("-e", folder / "take.wav"), "Floating Point PCM");
    // The sample count read back by soxi must equal the plan's frame count.
    EXPECT_EQ(soxi("-s", folder / "take.wav"), std::to_string(plan->frames()));
    auto side = tessal_render::export_::reel_receipt::read(folder / ".take.wav.tessal-export.json");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->identity, file::identity(revision, *plan, false));
    EXPECT_EQ(side->identity, "tessal.reel-export/1:3:5:8:" + done->plan_digest);
    EXPECT_EQ(side->file.sha256, done->sha256);

    // Again: the earlier file is the answer; nothing is rendered or reported.
    RecordingSteps again;
    // A fresh recorder is copied into the fixture's steps, which run passes on. The later checks
    // read steps, not again.
    steps = again;
    auto second = run(dir / "take.wav", false, plan);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_TRUE(second->already_exported);
    EXPECT_FALSE(second->receipt);
    EXPECT_EQ(second->sha256, done->sha256);
    EXPECT_EQ(second->bytes, done->bytes);
    EXPECT_EQ(second->path, done->path);
    EXPECT_TRUE(second->parent_synced);
    EXPECT_TRUE(steps.seen.empty());
    // Recognition reads no source at all; only the file and its receipt are checked.
    EXPECT_EQ(reads, 0u);

    // With headroom it is another export; an edited file is no export at all.
    EXPECT_EQ(run(dir / "take.wav", true, plan).error(), ExportError{ee::Destination{re::DestinationExists{}}});
    // One byte is overwritten in place at offset 5000. conv=notrunc keeps the size, so only the
    // hash differs and recognition refuses.
    fx::run("printf x | dd of='" + (folder / "take.wav").string() + "' bs=1 seek=5000 conv=notrunc 2>/dev/null");
    EXPECT_EQ(run(dir / "take.wav", false, plan).error(), ExportError{ee::Destination{re::DestinationExists{}}});
    // The refused attempts leave the earlier file and its receipt untouched, and add nothing.
    expect_only({".take.wav.tessal-export.json", "take.wav"});
}

TEST_F(ReelExport, AnExportWithHeadroomIsAnotherExport) {
    auto plain = run(dir / "a.wav");
    ASSERT_TRUE(plain);
    fs::rename(dir / "a.wav", dir / "b.wav");
    // The receipt is renamed along with the file, so it sits under the name recognition looks for.
    fs::rename(dir / ".a.wav.tessal-export.json", dir / ".b.wav.tessal-export.json");
    EXPECT_EQ(run(dir / "b.wav", true).error(), ExportError{ee::Destination{re::DestinationExists{}}});

    // A gain past full scale: refused without headroom, kept with it.
    const auto loud = tessal_render::testing::plan_over(*float48, 0, 2'400);
    auto refused = run(dir / "loud.wav", false, loud, float48);
    ASSERT_FALSE(refused);
    // as returns null when the error is not a ReelRender, which the following ASSERT catches.
    const auto* render = refused.error().as<ee::ReelRender>();
    ASSERT_TRUE(render) << refused.error().text();
    ASSERT_TRUE(render->error.is<re::NewOver>());
    EXPECT_EQ(std::get<re::NewOver>(render->error.value).cause, tessal_render::OverCause::Gain);
    EXPECT_TRUE(refused.error().text().starts_with("The reel could not be rendered: NewOver { frame: "));
    auto kept = run(dir / "loud.wav", true, loud, float48);
    ASSERT_TRUE(kept) << kept.error().text();
    // A peak above 1.0 can only be kept because the headroom export stores float samples.
    EXPECT_GT(kept->receipt->sample_peak, 1.0f);
    EXPECT_TRUE(tessal_render::export_::reel_receipt::read(dir / ".loud.wav.tessal-export.json")->identity.ends_with(":float"));
}

TEST_F(ReelExport, DestinationsAreCheckedBeforeAnythingIsMade) {
    struct Case {
        std::string destination;
        RenderError error;
    };
    const std::string d = dir.path().string();
    // The first three cases fail as outside the data volume. The rest fail on the name (a leading
    // dot, an extension other than .wav, no stem, "..", or a 0xFF byte that is not UTF-8), on a
    // missing parent folder, or on the root.
    const Case cases[] = {
        {"/Volumes/CARD/take.wav", re::OutsideDataVolume{}},
        {"/System/Volumes/Data/Volumes/CARD/take.wav", re::OutsideDataVolume{}},
        {"/Volumes/CARD/..", re::OutsideDataVolume{}},
        {d + "/.take.wav", re::DestinationInvalid{}},
        {d + "/take.wave", re::DestinationInvalid{}},
        {d + "/take", re::DestinationInvalid{}},
        {d + "/.wav", re::DestinationInvalid{}},
        {d + "/..", re::DestinationInvalid{}},
        {d + "/t\xFF.wav", re::DestinationInvalid{}},
        {d + "/missing/take.wav", re::DestinationInvalid{}},
        {"/", re::DestinationInvalid{}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.destination).error(), ExportError{ee::Destination{c.error}}) << c.destination;
    // None of the refusals reported a step or created an entry, which shows the checks run first.
    EXPECT_TRUE(steps.seen.empty());
    expect_only({});

    // The doubled slash and the trailing "/." fold away. The upper-case extension is accepted, and
    // the name keeps its case.
    auto upper = run(d + "//Take.WAV/.");  // the platform's path rules: the name is Take.WAV
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_EQ(upper->name, "Take.WAV");
    expect_only({".Take.WAV.tessal-export.json", "Take.WAV"});
}

TEST_F(ReelExport, ReelsOfOneAndOfThreeHundredSplices) {
    ASSERT_TRUE(run(dir / "one.wav", false, tessal_render::testing::plan_over(*float48, 0), float48));
    // Zero boundaries give one splice, so the cue chunk holds only the end point.
    EXPECT_EQ(cue_points(dir / "one.wav"), 1u);  // the end point alone: no boundary
    auto many = run(dir / "many.wav", false, tessal_render::testing::plan_over(*float48, 299), float48);
    ASSERT_TRUE(many) << many.error().text();
    EXPECT_EQ(cue_points(dir / "many.wav"), 300u);  // 299 boundaries and the end
    // float48 already matches the output format, so nothing is converted.
    EXPECT_FALSE(many->receipt->converted);
}

TEST_F(ReelExport, AFileMadeAtTheDestinationDuringTheRenderIsLeftAlone) {
    steps.at = [&](const Step& step, const fs::path&) {
        // The file appears after the render and before the rename. The exclusive rename then
        // fails, and the staging folder and receipt are cleared.
        if (step == Step::rendered_reel()) fx::write_file(dir / "take.wav", {'m', 'i', 'n', 'e'});
    };
    EXPECT_EQ(run(dir / "take.wav").error(), ExportError{ee::Destination{re::DestinationExists{}}});
    EXPECT_EQ(fx::read_file(dir / "take.wav"), (fx::Bytes{'m', 'i', 'n', 'e'}));
    expect_only({"take.wav"});
}

TEST_F(ReelExport, ACancelStopsItWithNothingLeft) {
    // At Staged (seen before the partial is made), during the render (seen
    // after a block), and at Verified (seen just after it).
    const Step at_steps[] = {Step::staged(), Step::verified()};
    for (const auto& at : at_steps) {
        CancelToken token;
        // This relies on copies of a CancelToken sharing one flag: setting token is seen through
        // the fixture's cancel.
        cancel = token;
        steps = RecordingSteps{};
        steps.at = [&](const Step& step, const fs::path&) {
            if (step == at) token.set();
        };
        // debug() names the step that failed.
        EXPECT_EQ(run(dir / "take.wav").error(), ExportError{ee::Cancelled{}}) << at.debug();
        expect_only({});
    }
    CancelToken token;
    cancel = token;
    steps = RecordingSteps{};
    on_read = [&](std::uint64_t n) {
        // The token is set from inside the third read. The renderer notices it only after that
        // read returns.
        if (n == 3) token.set();
    };
    EXPECT_EQ(run(dir / "take.wav").error(), ExportError{ee::Cancelled{}});
    // At least three reads have happened, because the read that set the flag had already run.
    EXPECT_GE(reads, 3u);
    expect_only({});
    // After Verified a cancel changes nothing.
    on_read = nullptr;
    CancelToken late;
    cancel = late;
    steps.at = [&](const Step& step, const fs::path&) {
        if (step == Step::receipted()) late.set();
    };
    // A cancel set at Receipted comes after the last check, so the export completes.
    EXPECT_TRUE(run(dir / "take.wav"));
}

TEST_F(ReelExport, TheRenderHonoursACancelAtEachOfItsPoints) {
    // The publication both exports run: before the partial, before the first
    // block, after a block and after verification.
    using tessal_render::output::publish::Point;
    const std::pair<Point, std::uint64_t> points[] = {
        {Point::PartialCreated, 0}, {Point::Opened, 0}, {Point::BlockWritten, 2}, {Point::Verified, 0}};
    const auto plan = tessal_render::testing::plan_over(*float48, 1);
    for (const auto& [point, blocks] : points) {
        CancelToken token;
        WatchedSources provider(*float48);
        auto hook = [&](Point p, std::uint64_t n) {
            if (p == point && (blocks == 0 || n == blocks)) token.set();
        };
        // render_reel_file leaves no partial behind at any of these points.
        EXPECT_EQ(tessal_render::output::publish::render_reel_file(*plan, provider, dir / "mg1.wav", token, false, hook)
                      .error(),
                  RenderError{re::Cancelled{}});
        expect_only({});
    }
    CancelToken set;
    set.set();
    WatchedSources provider(*float48);
    EXPECT_EQ(tessal_render::output::publish::render_reel_file(*plan, provider, dir / "mg1.wav", set, false).error(),
              RenderError{re::Cancelled{}});
    // A token set before the call stops the render before any source is read.
    EXPECT_EQ(provider.reads, 0u);
    expect_only({});
}

TEST_F(ReelExport, ARefusedStepStopsItBeforePublishingButNotAfter) {
    for (const auto& step : {Step::staged(), Step::rendered_reel(), Step::verified(), Step::receipted()}) {
        steps = RecordingSteps{};
        steps.refuse = step;
        // Each refusal before Published stops the export, and nothing is left behind; a refused
        // Receipted also removes its receipt.
        EXPECT_EQ(run(dir / "take.wav").error(), ExportError{ee::Stopped{step}});
        EXPECT_EQ(steps.seen.back().first, step);
        expect_only({});
    }
    steps = RecordingSteps{};
    steps.refuse = Step::published();
    auto done = run(dir / "take.wav");
    ASSERT_TRUE(done);
    // Once Published has been reported the file is in place, so the refusal only skips the parent
    // sync.
    EXPECT_FALSE(done->parent_synced);
    EXPECT_EQ(steps.seen.back().first, Step::published());  // and no ParentSynced
    expect_only({".take.wav.tessal-export.json", "take.wav"});

    steps = RecordingSteps{};
    steps.refuse = Step::parent_synced();
    auto other = run(dir / "other.wav");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->parent_synced);
}

TEST_F(ReelExport, AFileChangedRightAfterItsRenameStaysWithoutItsReceipt) {
    steps.at = [&](const Step& step, const fs::path& path) {
        // The append comes right after the rename. The read-back then fails, the receipt is
        // removed, and the changed file stays.
        if (step == Step::published()) std::ofstream(path, std::ios::app) << "x";
    };
    EXPECT_EQ(run(dir / "take.wav").error().text(), "take.wav did not read back as rendered.");
    expect_only({"take.wav"});
}

TEST_F(ReelExport, LeftoversOfEarlierExportsAreCleared) {
    // A stale side file beside a destination that was deleted, and a staging
    // folder of a process that is gone.
    fx::write_file(dir / ".take.wav.tessal-export.json", {'{', '}'});
    // The staging name carries another process id and holds a lock file. reclaim clears it
    // together with the stale receipt.
    const fs::path stale = dir / ".take.wav.tessal-export-4242-0";
    fs::create_directory(stale);
    fx::write_file(stale / "take.wav", {});
    fx::write_file(stale / ".tessal-export.lock", {'t', 'e', 's', 's', 'a', 'l', '.', 'e', 'x', 'p', 'o', 'r', 't', '-',
                                                   's', 't', 'a', 'g', 'i', 'n', 'g'});
    ASSERT_TRUE(run(dir / "take.wav"));
    expect_only({".take.wav.tessal-export.json", "take.wav"});
    EXPECT_TRUE(tessal_render::export_::reel_receipt::read(dir / ".take.wav.tessal-export.json"));

    // Recognising reclaims too.
    fs::create_directory(stale);
    ASSERT_TRUE(run(dir / "take.wav")->already_exported);
    expect_only({".take.wav.tessal-export.json", "take.wav"});
}

}  // namespace

}  // namespace file_test
