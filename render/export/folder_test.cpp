// Exporting a card set to a folder, on real sources made by sox: the slot
// files (all or none), the patched settings file, the receipt, recognition
// of an unchanged earlier export, refusals and refused steps.
#include <gtest/gtest.h>

#include <fstream>

#include "media/testing/audio_fixtures.hpp"
#include "morphagene/options/digest.hpp"
#include "morphagene/options/patch.hpp"
#include "morphagene/settings/catalog.hpp"
#include "morphagene/settings/diff.hpp"
#include "render/export/folder.hpp"
#include "render/export/receipt.hpp"
#include "render/export/render_all.hpp"
#include "render/export/staging.hpp"
#include "render/testing/export_fixtures.hpp"

namespace folder_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace ee = tessal_render::export_::export_error;
namespace re = tessal_render::error::render_error;
namespace folder = tessal_render::export_::folder;
namespace settings = tessal_render::export_::settings;
namespace receipt = tessal_render::export_::receipt;
using tessal_morphagene::settings::profile::SettingsProfile;
using tessal_render::export_::ExportError;
using tessal_render::export_::SlotJob;
using tessal_render::export_::Step;
using tessal_render::output::CancelToken;
using tessal_render::testing::empty_job;
using tessal_render::testing::job;
using tessal_render::testing::names_in;
using tessal_render::testing::RecordingSteps;
using tessal_render::testing::SoxSource;

// An options text with CRLF line ends, tab- and space-separated entries, comment and blank lines,
// and a last line without a line end, so patching is exercised on uneven formatting.
const std::string base =
    "1 45875 0\r\n"
    "// morphagene options\r\n"
    "vsop\t0\t// speed\r\n"
    "\r\n"
    "mcr2  2.00000   // chord\r\n"
    "pmod 1\r\n"
    "mcr1 1.50000";
// The profile changes two keys of `base`; the first test reproduces its bytes by calling the
// patcher directly.
const SettingsProfile profile("MG204", {{"vsop", "2"}, {"mcr1", "1.33484"}});

// Reads a whole file as bytes and returns them unchanged as a string, for exact comparison with
// the patcher's output.
std::string text_of(const fs::path& path) {
    const auto bytes = fx::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class FolderExport : public ::testing::Test {
protected:
    // The sox source is made once per suite and shared by every test through the static pointers;
    // only the destination folder is fresh per test.
    static void SetUpTestSuite() {
        sources = new fx::TempDir;
        source = new SoxSource(tessal_render::testing::sox_source(*sources / "f48.wav", 48'000, "-e floating-point -b 32", 0.3, 1));
    }
    static void TearDownTestSuite() {
        delete source;
        delete sources;
    }

    // Jobs for slots 5, 1 (an empty reel) and 3, in that order.
    static std::vector<SlotJob> jobs() {
        // The jobs are deliberately out of slot order, and slot 1 is an empty reel, so the tests
        // can show sorting and both receipt kinds.
        std::vector<SlotJob> out;
        out.push_back(job(5, *source));
        out.push_back(empty_job(1));
        out.push_back(job(3, *source));
        return out;
    }

    // Defaults give a fixed name and identity, so calling run twice with the same jobs targets the
    // same destination and receipt.
    std::expected<tessal_render::export_::ExportReceipt, ExportError> run(
        std::vector<SlotJob> slot_jobs, tessal_render::export_::ExportSettings s = settings::NoProfile{},
        const std::string& name = "Live set r3", const std::string& identity = "card-set 1 revision 4") {
        // The destination is always under this test's own temporary folder, with the fixture's
        // shared cancel token and step recorder.
        return folder::export_folder(std::move(slot_jobs), std::move(s), dir / name, identity, cancel, steps);
    }

    static fx::TempDir* sources;
    static SoxSource* source;
    // A fresh TempDir per test keeps leftovers of one test from changing another's names_in
    // results.
    fx::TempDir dir;
    CancelToken cancel;
    RecordingSteps steps;
};
// Static members are defined out of class and stay null until SetUpTestSuite runs.
fx::TempDir* FolderExport::sources = nullptr;
SoxSource* FolderExport::source = nullptr;

TEST_F(FolderExport, PublishesTheSlotFilesAndSettingsWithAReceiptAndRecognisesThem) {
    const fs::path parent = fs::canonical(dir.path());
    const fs::path d = parent / "Live set r3";
    // The first export patches the settings, so the receipt records options.txt and recognition
    // must expect it later.
    auto done = run(jobs(), settings::Patch{base, profile});
    ASSERT_TRUE(done) << done.error().text();

    // Slots are reported as 1, 3, 5 although the jobs came as 5, 1, 3, so slot files render in
    // slot order. Settings are patched after all renders, and Verified, Receipted and Published
    // follow in that order.
    EXPECT_EQ(steps.names(), (std::vector<std::string>{"Staged", "Rendered(Slot(1))", "Rendered(Slot(3))",
                                                       "Rendered(Slot(5))", "SettingsPatched", "Verified", "Receipted",
                                                       "Published", "ParentSynced"}));
    // Each seen entry pairs a step with its path; the first is the staging folder that all later
    // files are written into.
    const fs::path staged = steps.seen[0].second;
    EXPECT_EQ(staged.parent_path(), parent);
    // The staging folder is a hidden sibling of the destination in the same parent, named from the
    // destination name.
    EXPECT_TRUE(staged.filename().string().starts_with(".Live set r3.tessal-export-"));
    EXPECT_EQ(steps.seen[1].second, staged / "mg1.wav");
    EXPECT_EQ(steps.seen[4].second, staged / "options.txt");
    EXPECT_EQ(steps.seen[5].second, staged);
    // The receipt sits beside the destination, not inside it, as "." plus the name plus
    // ".tessal-export.json".
    EXPECT_EQ(steps.seen[6].second, parent / ".Live set r3.tessal-export.json");
    EXPECT_EQ(steps.seen[7].second, d);
    EXPECT_EQ(steps.seen[8].second, parent);

    // After success the parent holds only the receipt and the folder; the staging folder is gone.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".Live set r3.tessal-export.json", "Live set r3"}));
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"mg1.wav", "mg3.wav", "mg5.wav", "options.txt"}));
    EXPECT_EQ(done->folder, d);
    EXPECT_TRUE(done->parent_synced);
    EXPECT_FALSE(done->already_published);
    ASSERT_EQ(done->files.size(), 3u);
    const std::string names[] = {"mg1.wav", "mg3.wav", "mg5.wav"};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& f = done->files[k];
        EXPECT_EQ(f.name, names[k]);
        EXPECT_EQ(f.slot.file_name(), names[k]);
        EXPECT_EQ(f.bytes, fs::file_size(d / f.name));
        // The recorded hash is checked against an independent sha256sum of the published file.
        EXPECT_EQ(fx::run_output("sha256sum '" + (d / f.name).string() + "' | cut -c1-64"), f.sha256 + "\n");
    }
    // Files are listed in slot order, so files[0] is slot 1, the empty-reel job, and files[1] is
    // the rendered slot 3.
    EXPECT_TRUE(std::holds_alternative<tessal_render::receipt::EmptyReelReceipt>(done->files[0].receipt));
    EXPECT_TRUE(std::holds_alternative<tessal_render::receipt::RenderReceipt>(done->files[1].receipt));

    // options.txt holds the patcher's bytes.
    namespace mo = tessal_morphagene::options;
    // Applying the same patch directly gives the bytes options.txt must hold, and its size and
    // hash must appear in both the outcome and the receipt.
    auto patched = mo::patch::apply(base, mo::digest::Sha256Digest::of(base), {{"vsop", "2"}, {"mcr1", "1.33484"}},
                                    tessal_morphagene::settings::catalog::MG204);
    ASSERT_TRUE(patched);
    EXPECT_EQ(text_of(d / "options.txt"), patched->bytes);
    EXPECT_EQ(done->settings, (tessal_render::export_::SettingsOutcome{settings::Applied{
                                  tessal_platform::sha256_hex(patched->bytes), patched->bytes.size()}}));
    auto side = receipt::read(parent / ".Live set r3.tessal-export.json");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->identity, "card-set 1 revision 4");
    EXPECT_EQ(side->files.size(), 3u);
    EXPECT_EQ(side->settings, (receipt::SettingsRecord{patched->bytes.size(), tessal_platform::sha256_hex(patched->bytes)}));

    // The same export again: the folder is the answer, nothing is written.
    steps = RecordingSteps{};
    // Same name and identity, but NoProfile: recognition ignores the request and returns the
    // receipt's settings.
    auto again = run(jobs(), settings::NoProfile{});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->already_published);
    EXPECT_TRUE(again->parent_synced);
    EXPECT_EQ(again->folder, d);
    // No step is reported at all, so recognition neither stages nor renders.
    EXPECT_TRUE(steps.seen.empty());
    ASSERT_EQ(again->files.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(again->files[k].name, done->files[k].name);
        EXPECT_EQ(again->files[k].slot, done->files[k].slot);
        EXPECT_EQ(again->files[k].sha256, done->files[k].sha256);
        // Recognised files carry no render receipt, since nothing was rendered this time.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(again->files[k].receipt));
    }
    EXPECT_EQ(again->settings, done->settings);  // from the receipt, whatever was asked
    // Another identity is another export.
    EXPECT_EQ(run(jobs(), settings::NoProfile{}, "Live set r3", "card-set 1 revision 5").error().text(),
              "The folder cannot be made there: DestinationExists.");
}

// Each change is made to its own fresh two-slot export, and a rerun must then answer exactly
// DestinationExists.
TEST_F(FolderExport, AnyChangeToThePublishedFolderMakesItTaken) {
    const ExportError taken = ee::Destination{re::DestinationExists{}};
    struct Change {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Slot 2 is the empty reel, so mg2.wav is one of the recorded files. The lock case changes
    // nothing here; its lock is moved in below.
    const Change changes[] = {
        {"mg2.wav deleted", [](const fs::path& d) { fs::remove(d / "mg2.wav"); }},
        {"notes.txt added", [](const fs::path& d) { fx::write_file(d / "notes.txt", {'h', 'i'}); }},
        {"options.txt edited", [](const fs::path& d) { std::ofstream(d / "options.txt", std::ios::app) << "\n"; }},
        {"the receipt removed", [](const fs::path& d) { fs::remove(d.parent_path() / ("." + d.filename().string() + ".tessal-export.json")); }},
        {"a lock file held", [](const fs::path&) {}},
    };
    int k = 0;
    for (const auto& change : changes) {
        // Names "set 1" to "set 5" keep the exports apart, so one change cannot affect another
        // case.
        const std::string name = "set " + std::to_string(++k);
        std::vector<SlotJob> two;
        two.push_back(job(1, *source));
        two.push_back(empty_job(2));
        ASSERT_TRUE(run(std::move(two), settings::Patch{base, profile}, name));
        const fs::path d = fs::canonical(dir.path()) / name;
        change.make(d);
        tessal_platform::UniqueFd held;
        // stage creates a staging folder holding a lock file whose descriptor stays open. Moving
        // that file into the published folder while keeping the descriptor makes it a lock that is
        // not free.
        if (std::string(change.what) == "a lock file held") {
            auto lock = tessal_render::export_::staging::stage(dir.path(), "other");
            ASSERT_TRUE(lock);
            fs::rename(lock->path / ".tessal-export.lock", d / ".tessal-export.lock");
            // `held` is declared in the loop, so the lock stays held through the check below and
            // is released at the end of the iteration.
            held = std::move(lock->lock);
        }
        // Even with no jobs, an existing destination leads to recognition, so the answer is taken
        // rather than nothing to export.
        EXPECT_EQ(run({}, settings::NoProfile{}, name).error(), taken) << change.what;
    }
}

// A lock file written with lock_record, with no descriptor holding it, is treated as free;
// recognition removes it and succeeds.
TEST_F(FolderExport, AFreeLeftoverLockInAPublishedFolderGoesOnRecognition) {
    ASSERT_TRUE(run(jobs()));
    const fs::path d = fs::canonical(dir.path()) / "Live set r3";
    // Written after the first export has published, so this lock is a stray entry inside an
    // otherwise unchanged folder.
    std::ofstream(d / ".tessal-export.lock") << tessal_render::export_::staging::lock_record(4242);
    auto again = run(jobs());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->already_published);
    // The first run used the default NoProfile, so the receipt records no settings and no
    // options.txt is expected.
    EXPECT_EQ(again->settings, (tessal_render::export_::SettingsOutcome{settings::NoProfile{}}));
    // The lock file is gone after recognition; only the recorded slot files remain.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"mg1.wav", "mg3.wav", "mg5.wav"}));
}

// Each refusal here must leave the parent's names unchanged and report no step.
TEST_F(FolderExport, WhatItRefusesBeforeTouchingAnything) {
    // A leftover staging folder shows whether the folder was touched.
    const fs::path leftover = dir / ".old.tessal-export-1-2";
    // The leftover staging-style folder is a marker: it stays through every refusal, proving that
    // none of them cleaned up or wrote in the parent.
    fs::create_directory(leftover);
    const auto before = names_in(dir.path());
    // Without jobs, NoProfile and NotApplied both mean nothing to export. A Patch with no jobs is
    // accepted instead (see SettingsAloneAndSettingsRefused).
    EXPECT_EQ(run({}, settings::NoProfile{}).error().text(), "There is nothing to export.");
    EXPECT_EQ(run({}, settings::NotApplied{}).error().text(), "There is nothing to export.");
    // A destination name starting with a dot is refused as invalid.
    EXPECT_EQ(run(jobs(), settings::NoProfile{}, ".hidden").error().text(),
              "The folder cannot be made there: DestinationInvalid.");
    // A destination ending in ".." is refused as invalid.
    EXPECT_EQ(folder::export_folder(jobs(), settings::NoProfile{}, dir / "x" / "..", "id", cancel, steps).error().text(),
              "The folder cannot be made there: DestinationInvalid.");
    // A destination outside the data volume is refused with its own error, before anything is
    // created.
    EXPECT_EQ(folder::export_folder(jobs(), settings::NoProfile{}, "/Volumes/CARD/set", "id", cancel, steps)
                  .error()
                  .text(),
              "The folder cannot be made there: OutsideDataVolume.");
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(steps.seen.empty());

    // "Live set r3/." is the folder Live set r3; a stale receipt beside the
    // deleted destination is replaced by the new one.
    std::ofstream(dir / ".Live set r3.tessal-export.json") << "{}";
    auto done = folder::export_folder(jobs(), settings::NoProfile{}, dir / "Live set r3" / ".", "id", cancel, steps);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->folder, fs::canonical(dir.path()) / "Live set r3");
    EXPECT_TRUE(receipt::read(dir / ".Live set r3.tessal-export.json"));
    // The leftover ".old" staging folder is gone after this successful export, whereas every
    // refusal above left it in place.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".Live set r3.tessal-export.json", "Live set r3"}));
}

// A Patch with no slot jobs still exports: the folder holds only options.txt, and the receipt
// lists no files.
TEST_F(FolderExport, SettingsAloneAndSettingsRefused) {
    auto only = run({}, settings::Patch{base, profile});
    ASSERT_TRUE(only) << only.error().text();
    EXPECT_EQ(names_in(dir / "Live set r3"), std::vector<std::string>{"options.txt"});
    EXPECT_TRUE(receipt::read(dir / ".Live set r3.tessal-export.json")->files.empty());

    // The three entries give three problems in the preview, and the export reports that count.
    const SettingsProfile wrong("MG204", {{"zzzz", "1"}, {"vsop", "9"}, {"yyyy", "0"}});
    namespace mo = tessal_morphagene::options;
    auto preview = tessal_morphagene::settings::diff::preview(base, mo::digest::Sha256Digest::of(base), wrong.entries,
                                                              tessal_morphagene::settings::catalog::MG204);
    ASSERT_FALSE(preview);
    ASSERT_EQ(preview.error().size(), 3u);
    auto refused = run(jobs(), settings::Patch{base, wrong}, "other");
    EXPECT_EQ(refused.error().text(), "The settings profile does not apply: 3 problems.");
    // The last step seen is slot 5's render, so all slots render before the settings are checked,
    // and no SettingsPatched step is reported.
    EXPECT_EQ(steps.seen.back().first, Step::rendered(*tessal_morphagene::slot::Slot::from_number(5)));  // rendered first
    // The refused "other" export leaves nothing behind; the parent still holds only the earlier
    // export and its receipt.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".Live set r3.tessal-export.json", "Live set r3"}));
}

// Refusing any step before Published stops the export with that step and leaves the parent
// completely empty.
TEST_F(FolderExport, ARefusedStepOrACancelLeavesNothingBeforePublishing) {
    const std::vector<std::string> nothing;
    for (const auto& step : {Step::staged(), Step::rendered(*tessal_morphagene::slot::Slot::from_number(3)),
                             Step::settings_patched(), Step::verified(), Step::receipted()}) {
        steps = RecordingSteps{};
        // Setting `refuse` makes the recorder reject that one step, which the export reports as
        // Stopped.
        steps.refuse = step;
        EXPECT_EQ(run(jobs(), settings::Patch{base, profile}).error(), ExportError{ee::Stopped{step}});
        EXPECT_EQ(names_in(dir.path()), nothing) << step.debug();
    }
    // A cancel during the render; one after the last point has no effect.
    CancelToken token;
    cancel = token;
    steps = RecordingSteps{};
    steps.at = [&](const Step& step, const fs::path&) {
        // The token is set at the first Rendered step, so the cancel arrives while slots are still
        // rendering.
        if (step.kind() == Step::Kind::Rendered) token.set();
    };
    EXPECT_EQ(run(jobs()).error().text(), "The export was cancelled.");
    EXPECT_EQ(names_in(dir.path()), nothing);
    CancelToken late;
    cancel = late;
    // Setting the token at Receipted still lets the run succeed, so no cancel check follows the
    // receipt.
    steps.at = [&](const Step& step, const fs::path&) {
        if (step == Step::receipted()) late.set();
    };
    ASSERT_TRUE(run(jobs()));

    // A refused Published: the folder stands, not counted as synced.
    cancel = CancelToken{};
    steps = RecordingSteps{};
    // A refused Published leaves the published folder standing; the run succeeds, but ParentSynced
    // is never reached.
    steps.refuse = Step::published();
    auto done = run(jobs(), settings::NoProfile{}, "second");
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->parent_synced);
    EXPECT_EQ(steps.seen.back().first, Step::published());
    EXPECT_EQ(names_in(dir / "second"), (std::vector<std::string>{"mg1.wav", "mg3.wav", "mg5.wav"}));
}

// render_all writes slot files straight into a folder and, on any failure, removes the files it
// wrote.
TEST_F(FolderExport, SlotFilesArePublishedAllOrNone) {
    namespace render_all = tessal_render::export_::render_all;
    auto slot = [](std::uint32_t n) { return *tessal_morphagene::slot::Slot::from_number(n); };

    // Two jobs for one slot: nothing written.
    std::vector<SlotJob> twice;
    twice.push_back(job(2, *source));
    twice.push_back(empty_job(1));
    twice.push_back(empty_job(2));
    // A slot named twice is found before anything is written.
    EXPECT_EQ(render_all::render_all(std::move(twice), dir.path(), cancel, steps).error().text(), "slot 2 is named twice.");
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_EQ(render_all::render_all(jobs(), "/Volumes/CARD", cancel, steps).error().text(),
              "The folder cannot be made there: OutsideDataVolume.");

    // A taken mg4.wav fails slot 4 and takes back mg1 to mg3.
    fx::write_file(dir / "mg4.wav", {'x'});
    std::vector<SlotJob> four;
    // Slots 4, 2 and 1 are empty reels and 3 is rendered. In slot order, mg1 to mg3 are written
    // before mg4.wav collides, and all three are then removed.
    for (std::uint32_t n : {4u, 2u, 1u, 3u}) four.push_back(n == 3 ? job(n, *source) : empty_job(n));
    EXPECT_EQ(render_all::render_all(std::move(four), dir.path(), cancel, steps).error().text(),
              "slot 4 could not be rendered: DestinationExists.");
    // Only the pre-existing mg4.wav is left; render_all removes only files it wrote itself.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg4.wav"});
    fs::remove(dir / "mg4.wav");

    // A plan too long for the module; a gain past full scale.
    std::vector<SlotJob> long_one;
    long_one.push_back(empty_job(1));
    // A silence plan this long is refused as Capacity for slot 7, and slot 1, written earlier, is
    // removed as well.
    long_one.push_back(SlotJob{slot(7), tessal_render::testing::sealed_silence(8'388'609),
                                       std::make_unique<tessal_render::file_sources::FileSources>()});
    EXPECT_EQ(render_all::render_all(std::move(long_one), dir.path(), cancel, steps).error().text(),
              "slot 7 could not be rendered: Capacity.");
    std::vector<SlotJob> loud;
    // Per the comment above, this job's gain goes past full scale; the failure is a SlotRender
    // error whose NewOver cause is Gain.
    loud.push_back(job(9, *source, 2'400));
    const auto over = render_all::render_all(std::move(loud), dir.path(), cancel, steps).error();
    ASSERT_TRUE(over.is<ee::SlotRender>());
    EXPECT_EQ(std::get<re::NewOver>(over.as<ee::SlotRender>()->error.value).cause, tessal_render::OverCause::Gain);
    EXPECT_TRUE(names_in(dir.path()).empty());

    // An observer that refuses after a slot: the text names the slot, the file goes.
    steps = RecordingSteps{};
    // Slot 1 sorts before slot 12, so mg1.wav is already written when slot 12's step is refused,
    // and it is removed too.
    steps.refuse = Step::rendered(slot(12));
    std::vector<SlotJob> twelve;
    twelve.push_back(empty_job(12));
    twelve.push_back(empty_job(1));
    EXPECT_EQ(render_all::render_all(std::move(twelve), dir.path(), cancel, steps).error().text(),
              "The export stopped at Rendered(Slot(12)).");
    EXPECT_TRUE(names_in(dir.path()).empty());

    // A cancel during the third slot's render.
    CancelToken token;
    steps = RecordingSteps{};
    // Cancelling at slot 3's Rendered step removes the files for slots 1 and 3; slots 5 and 7 are
    // never written.
    steps.at = [&](const Step& step, const fs::path&) {
        if (step == Step::rendered(slot(3))) token.set();
    };
    std::vector<SlotJob> five;
    for (std::uint32_t n : {1u, 3u, 5u, 7u}) five.push_back(job(n, *source));
    EXPECT_EQ(render_all::render_all(std::move(five), dir.path(), token, steps).error().text(), "The export was cancelled.");
    EXPECT_TRUE(names_in(dir.path()).empty());

    // check_files reads each file back against its row.
    auto files = render_all::render_all(jobs(), dir.path(), cancel, steps);
    ASSERT_TRUE(files);
    // check_files passes on the files just rendered, then catches each later damage separately.
    EXPECT_TRUE(render_all::check_files(dir.path(), *files));
    std::ofstream(dir / "mg3.wav", std::ios::app) << "x";
    // An appended byte is a mismatch reported by file name.
    EXPECT_EQ(render_all::check_files(dir.path(), *files).error().text(), "mg3.wav did not read back as rendered.");
    fs::remove(dir / "mg1.wav");
    // A missing file fails as a Readback I/O error, not as a mismatch.
    EXPECT_EQ(render_all::check_files(dir.path(), *files).error().text(), "A file step failed (Readback, NotFound).");
}

}  // namespace

}  // namespace folder_test
