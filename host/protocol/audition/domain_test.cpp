// The audition domain's sessions: numbering, limits, staging, refusals, and
// the workers' outcomes on real files and fake sources.
#include "host/protocol/audition/domain.hpp"
#include "host/protocol/audition/over_advice.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/testing/fake_sources.hpp"
#include "host/protocol/reel/testing/files.hpp"
#include "host/protocol/returns/last.hpp"
#include "store/testing/returns_kit.hpp"
#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/audition/layout.hpp"
#include "render/receipt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace audition_domain_test {

namespace {

namespace fs = std::filesystem;
namespace au = tessal_host::protocol::audition;
namespace rt = tessal_host::protocol::reel::testing;
using au::OpenRefusal;
using au::session::Audition;

// The largest 32-bit value, written out, so the limit test checks it independently of the domain's
// own constant.
constexpr std::uint32_t u32_max = 4'294'967'295u;

// Builds the expected outcome values that the tests compare against.
au::OpenOutcome opened(std::uint32_t n) { return au::open_outcome::Opened{n}; }
au::OpenOutcome refused(OpenRefusal r) { return au::open_outcome::Refused{r}; }

tessal_host::text::Digest digest_of(const tessal_reel::RenderPlan& plan) {
    // Dereferences without checking, relying on the plan digest's hex form always being accepted
    // as a Digest.
    return *tessal_host::text::Digest::make(tessal_render::receipt::hex(plan.plan_digest()));
}

// A staged revision of one splice of `frames` frames over fake sources.
au::stage::StagedRevision fake_staged(std::uint32_t reel, std::uint32_t revision, std::uint64_t frames = 4'800,
                                      std::shared_ptr<rt::FakeReads> reads = std::make_shared<rt::FakeReads>(),
                                      std::vector<std::string> paths = {"/nowhere/fake.wav"}, std::uint8_t fill = 1) {
    using namespace tessal_reel::testing;
    const auto v = version(1, 48'000, 2, frames, fill);
    // A different frame count or fill value gives a different plan, and so a different plan
    // digest; the staging test relies on this.
    auto plan = *tessal_reel::compile::compile(revision_of({splice_of(1, {src(v, 0, frames)})}), mg204());
    return {plan, std::make_shared<rt::FakeFactory>(std::move(reads), std::move(paths)), reel, revision};
}

// A request carrying the staged numbers and the plan's true digest, so it passes open's mismatch
// check.
au::op::Open open_of(const au::stage::StagedRevision& s) { return {s.reel, s.revision, digest_of(*s.plan)}; }

// An audition over a fresh cache whose workers are never started.
struct Idle {
    rt::Folder folder;
    std::shared_ptr<Audition> audition =
        std::make_shared<Audition>(Audition::opener_of((folder / "cache").string()));
    Idle() {
        // The launcher reports success without running the body, so every session stays Rendering
        // and numbering can be tested without any render.
        audition->set_launcher([](tessal_platform::MoveOnlyFunction<void()>) { return true; });
    }
};

// Polls a session until it leaves `rendering`, for at most a minute.
au::SessionState settled(Audition& a, std::uint32_t session) {
    // 6,000 polls of 10 ms each give the one-minute bound.
    for (int i = 0; i < 6000; ++i) {
        auto s = a.status(session);
        if (!std::holds_alternative<au::session_state::Rendering>(s)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still Rendering here means the minute ran out.
    return a.status(session);
}

// The cache's pinned entries once the workers of closed sessions have ended: a
// worker may still hold its session's pin for a moment after it wrote its
// answer, and lets it go when it ends.
std::uint64_t pinned_after_workers_end(Audition& a) {
    // Same one-minute bound as settled, waiting for the pinned count to reach zero.
    for (int i = 0; i < 6000; ++i) {
        if (a.usage()->pinned == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return a.usage()->pinned;
}

au::RenderFailure failure_in(const au::SessionState& s) {
    const auto* failed = std::get_if<au::session_state::Failed>(&s);
    EXPECT_TRUE(failed);
    // Records a failed expectation when the state is not Failed, then returns a placeholder so the
    // caller's comparison still runs.
    return failed ? failed->failure : au::RenderFailure{au::failure::CacheUnavailable{}};
}

TEST(AuditionDomain, WithoutACacheEveryOpenIsRefusedAndUsageUnavailable) {
    ::unsetenv("TESSAL_AUDITION_CACHE");
    // Built while the variable is unset, so this instance has no cache; setting the variable
    // afterwards does not change that.
    auto a = Audition::from_environment();
    rt::Folder folder;
    ::setenv("TESSAL_AUDITION_CACHE", (folder / "cache").c_str(), 1);
    auto staged = fake_staged(1, 1);
    a->stage(staged);
    EXPECT_EQ(a->open(open_of(staged)), refused(OpenRefusal::cache_unavailable));
    // Even numbers that were never staged get cache_unavailable, since open checks the cache
    // before looking up the stage.
    EXPECT_EQ(a->open({9, 9, digest_of(*staged.plan)}), refused(OpenRefusal::cache_unavailable));
    EXPECT_FALSE(a->usage());
    // With no folder read at construction, nothing was created on disk.
    EXPECT_FALSE(fs::exists(folder / "cache"));
    ::unsetenv("TESSAL_AUDITION_CACHE");
}

TEST(AuditionDomain, SessionsAreNumberedFromOneAndNeverTwice) {
    Idle idle;
    auto& a = *idle.audition;
    auto staged = fake_staged(1, 1);
    a.stage(staged);
    // Numbering starts at 1, so 0 names no session.
    EXPECT_EQ(a.status(0), au::SessionState{au::session_state::Unknown{}});
    for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(a.open(open_of(staged)), opened(n));
    // Four live sessions fill MAX_SESSIONS.
    EXPECT_EQ(a.open(open_of(staged)), refused(OpenRefusal::too_many_sessions));
    EXPECT_EQ(a.status(2), au::SessionState{au::session_state::Rendering{}});
    EXPECT_TRUE(a.close(2));
    // A second close of the same number finds nothing.
    EXPECT_FALSE(a.close(2));
    EXPECT_EQ(a.status(2), au::SessionState{au::session_state::Unknown{}});
    EXPECT_EQ(a.open(open_of(staged)), opened(5));  // the refused open used no number
    // Sessions 1, 3, 4 and 5 are open.
    EXPECT_EQ(a.usage()->sessions, 4u);
    // The first reset cancels all four and reports 4; the second finds the map empty.
    EXPECT_EQ(a.reset(), 4u);
    EXPECT_EQ(a.reset(), 0u);
    EXPECT_EQ(a.status(5), au::SessionState{au::session_state::Unknown{}});
    // Numbering continues after a reset instead of restarting.
    EXPECT_EQ(a.open(open_of(staged)), opened(6));

    // A thread that cannot start refuses the open and uses no number.
    a.set_launcher([](tessal_platform::MoveOnlyFunction<void()>) { return false; });
    EXPECT_EQ(a.open(open_of(staged)), refused(OpenRefusal::cache_unavailable));
    a.set_launcher([](tessal_platform::MoveOnlyFunction<void()>) { return true; });
    EXPECT_EQ(a.open(open_of(staged)), opened(7));
}

TEST(AuditionDomain, TheLastSessionNumberIsGivenOnceAndThenOpensAreRefused) {
    Idle idle;
    auto& a = *idle.audition;
    auto staged = fake_staged(1, 1);
    a.stage(staged);
    // With last at u32_max - 1, exactly one more number can be given.
    a.set_last_session(u32_max - 1);
    EXPECT_EQ(a.open(open_of(staged)), opened(u32_max));
    // Only one session is open, but the numbers are used up.
    EXPECT_EQ(a.open(open_of(staged)), refused(OpenRefusal::too_many_sessions));
    EXPECT_EQ(a.status(u32_max), au::SessionState{au::session_state::Rendering{}});
    EXPECT_TRUE(a.close(u32_max));
    // Closing frees a slot but not a number, so opens stay refused.
    EXPECT_EQ(a.open(open_of(staged)), refused(OpenRefusal::too_many_sessions));
}

TEST(AuditionDomain, TheStageKeepsTheLast64RevisionsOncePerNumber) {
    Idle idle;
    auto& a = *idle.audition;
    auto first = fake_staged(1, 1);
    a.stage(first);
    // Revisions 1 through 64 fill the stage, and the first is still kept.
    for (std::uint32_t r = 2; r <= 64; ++r) a.stage(fake_staged(1, r));
    EXPECT_EQ(a.open(open_of(first)), opened(1));
    // The 65th staging pushes out revision 1.
    a.stage(fake_staged(1, 65));
    EXPECT_EQ(a.open(open_of(first)), refused(OpenRefusal::unknown_revision));

    auto old = fake_staged(2, 7, 4'800, std::make_shared<rt::FakeReads>(), {"/nowhere/fake.wav"}, 1);
    // Same numbers as `old` but a different length and fill, so a different digest; staging it
    // replaces `old`.
    auto again = fake_staged(2, 7, 9'600, std::make_shared<rt::FakeReads>(), {"/nowhere/fake.wav"}, 2);
    a.stage(old);
    a.stage(again);
    EXPECT_EQ(a.open(open_of(old)), refused(OpenRefusal::revision_mismatch));
    // Number 2, because session 1 is still open and refused opens took no number.
    EXPECT_EQ(a.open(open_of(again)), opened(2));
}

TEST(AuditionDomain, UsageCountsBytesInWholeMebibytesRoundedUp) {
    rt::Folder folder;
    const auto root = folder / "cache";
    // One entry is laid out by hand under a 64-character key: a shard folder, a root marker file,
    // a one-byte record and an empty WAV.
    const std::string key(64, 'a');
    fs::create_directories(tessal_render::audition::layout::shard_path(root, key));
    std::ofstream(root / ".tessal-audition-cache") << "tessal.audition-cache/1\n";
    std::ofstream(tessal_render::audition::layout::record_path(root, key)) << "x";
    std::ofstream(tessal_render::audition::layout::wav_path(root, key)).flush();
    Audition a(Audition::opener_of(root.string()));
    // One byte rounds up to 1 MiB. The two maxima come from the cache's default limits that
    // opener_of passes in.
    EXPECT_EQ(a.usage(), (au::CacheUsage{1, 1, 0, 0, 32, 1024}));
}

TEST(AuditionWorkers, AStagedRevisionRendersOnceThenIsFound) {
    rt::Folder folder;
    // A one-second 440 Hz tone, rendered by real workers through the default launcher.
    auto session = rt::session_of({rt::sox(folder / "tone.wav", "-r 48000 -c 2 -b 24", "synth 1 sine 440 gain -6")});
    auto a = std::make_shared<Audition>(Audition::opener_of((folder / "cache").string()));
    const auto& [plan, factory] = *session.staged;
    const auto at = session.at();
    a->stage({plan, factory, at.reel, at.revision});
    const au::op::Open request{at.reel, at.revision, digest_of(*plan)};
    ASSERT_EQ(a->open(request), opened(1));
    auto first = settled(*a, 1);
    ASSERT_TRUE(std::holds_alternative<au::session_state::Ready>(first));
    const auto& entry = std::get<au::session_state::Ready>(first).entry;
    EXPECT_EQ(entry.reel, at.reel);
    EXPECT_EQ(entry.revision, at.revision);
    EXPECT_EQ(entry.plan_digest, digest_of(*plan));
    EXPECT_EQ(entry.origin, au::Origin::rendered);
    // One second at 48 kHz is 48,000 frames.
    EXPECT_EQ(entry.frames, 48'000u);
    EXPECT_EQ(entry.splices, (std::vector<au::EntrySplice>{{static_cast<std::uint32_t>(plan->splices()[0].id.get()), 0, 48'000}}));
    const auto wav = tessal_render::audition::layout::wav_path(fs::canonical(folder / "cache"), entry.plan_digest.str());
    // The rendered WAV sits under the canonical cache root, keyed by the plan digest, and its size
    // is the entry's recorded byte count.
    EXPECT_EQ(fs::file_size(wav), entry.file_bytes);

    ASSERT_EQ(a->open(request), opened(2));
    auto second = settled(*a, 2);
    ASSERT_TRUE(std::holds_alternative<au::session_state::Ready>(second));
    // The same request opened again is found in the cache instead of rendered.
    EXPECT_EQ(std::get<au::session_state::Ready>(second).entry.origin, au::Origin::cached);
    // Two sessions are open on the entry, yet it counts as one pinned entry and one stored entry.
    EXPECT_EQ(a->usage()->pinned, 1u);
    EXPECT_EQ(a->usage()->entries, 1u);
    a->reset();
    // After reset, the cancelled workers release their pins when they end.
    EXPECT_EQ(pinned_after_workers_end(*a), 0u);
}

TEST(AuditionWorkers, SplicesRenderAloneAndTheirRefusalsComeFirst) {
    rt::Folder folder;
    const auto a_wav = rt::sox(folder / "a.wav", "-r 48000 -c 2 -b 16", "synth 0.5 sine 220 gain -6");
    // A mono 44.1 kHz quarter second, so rendering it alone needs conversion.
    const auto b_wav = rt::sox(folder / "b.wav", "-r 44100 -c 1 -b 16", "synth 0.25 sine 330 gain -6");
    auto reel_domain = tessal_host::protocol::reel::ReelDomain::over(rt::session_of({a_wav, b_wav}));
    auto [at, splices] = reel_domain->with_session([](auto& s) {
        std::vector<std::uint32_t> ids;
        for (const auto& sp : s.arrangement.current().splices()) ids.push_back(static_cast<std::uint32_t>(sp.id.get()));
        return std::pair{s.at(), ids};
    });
    Audition a(Audition::opener_of((folder / "cache").string()));

    auto stale = at;
    stale.revision += 1;
    const auto stale_open = a.open_splice({stale, splices[0]}, *reel_domain);
    ASSERT_FALSE(stale_open);
    // A stale revision comes back as a frame-level error, not as a refused outcome.
    EXPECT_TRUE(std::holds_alternative<tessal_host::protocol::StaleRevision>(stale_open.error()));
    // No splice has id 999.
    EXPECT_EQ(a.open_splice({at, 999}, *reel_domain), refused(OpenRefusal::unknown_splice));

    auto one = a.open_splice({at, splices[1]}, *reel_domain);
    ASSERT_EQ(one, opened(1));
    auto state = settled(a, 1);
    ASSERT_TRUE(std::holds_alternative<au::session_state::Ready>(state));
    const auto& entry = std::get<au::session_state::Ready>(state).entry;
    EXPECT_TRUE(entry.converted);
    EXPECT_EQ(entry.frames, 12'000u);  // a quarter second at 48 kHz, its own origin
    ASSERT_EQ(entry.splices.size(), 1u);
    // Rendered alone, the splice starts at frame 0.
    EXPECT_EQ(entry.splices[0].start, 0u);

    // Its source gone: the splice's own check fails first, even with the entry cached.
    fs::remove(b_wav);
    // The open still succeeds; the missing source shows up only in the worker's outcome.
    ASSERT_EQ(a.open_splice({at, splices[1]}, *reel_domain), opened(2));
    EXPECT_EQ(failure_in(settled(a, 2)), au::RenderFailure{au::failure::SourceUnavailable{}});
    // Replaced by other content: changed.
    rt::sox(folder / "a.wav", "-r 48000 -c 2 -b 16", "synth 0.5 sine 660 gain -6");
    ASSERT_EQ(a.open_splice({at, splices[0]}, *reel_domain), opened(3));
    // a.wav now holds a different tone, so splice 0's source reads as changed.
    EXPECT_EQ(failure_in(settled(a, 3)), au::RenderFailure{au::failure::SourceChanged{}});
}

TEST(AuditionWorkers, ASpliceTooLongOnItsOwnIsRefused) {
    rt::Folder folder;
    // 175 s at 48 kHz is past the module's 8,388,608 frames.
    auto reel_domain = tessal_host::protocol::reel::ReelDomain::over(
        rt::session_of({rt::sox(folder / "long.wav", "-r 48000 -c 1 -b 8", "synth 175 sine 100")}));
    auto [at, id] = reel_domain->with_session([](auto& s) {
        return std::pair{s.at(), static_cast<std::uint32_t>(s.arrangement.current().splices()[0].id.get())};
    });
    Audition a(Audition::opener_of((folder / "cache").string()));
    // Refused while building, before any session or number is used.
    EXPECT_EQ(a.open_splice({at, id}, *reel_domain), refused(OpenRefusal::splice_too_long));
}

TEST(AuditionWorkers, ASourceOnACardWhileAnotherActRunsIsCardBusy) {
    rt::Folder folder;
    auto reads = std::make_shared<rt::FakeReads>();
    // A path under /Volumes/CARD, which this test treats as a source on a card.
    auto staged = fake_staged(1, 1, 4'800, reads, {"/Volumes/CARD/take.wav"});
    Audition a(Audition::opener_of((folder / "cache").string()));
    a.stage(staged);
    {
        // Holds a write act for the rest of this block.
        auto write = tessal_host::protocol::card::act::process::ACTS()->take(tessal_host::protocol::card::act::CardAct::write);
        ASSERT_TRUE(write);
        ASSERT_EQ(a.open(open_of(staged)), opened(1));
        EXPECT_EQ(failure_in(settled(a, 1)), au::RenderFailure{au::failure::CardBusy{}});
        // The worker failed without reading the source at all.
        EXPECT_EQ(reads->reads, 0);
    }
    // Once the write act is released at the end of the block, the same revision renders.
    ASSERT_EQ(a.open(open_of(staged)), opened(2));
    EXPECT_TRUE(std::holds_alternative<au::session_state::Ready>(settled(a, 2)));
}

TEST(AuditionWorkers, AnOverNamesItsSpliceAndHowFarItIsOver) {
    using namespace tessal_reel::testing;
    rt::Folder folder;
    auto reads = std::make_shared<rt::FakeReads>();
    // Every sample read is 0.5.
    reads->sample = [](std::uint64_t, std::uint16_t) { return 0.5; };
    const auto v = version(1, 48'000, 2, 9'600);
    // +12.05 dB doubles twice and a little: a peak just above 2.0.
    auto plan = *tessal_reel::compile::compile(
        revision_of({splice_of(4, {src(v, 0, 4'800)}), splice_of(9, {src(v, 4'800, 9'600, 1205)})}), mg204());
    Audition a(Audition::opener_of((folder / "cache").string()));
    a.stage({plan, std::make_shared<rt::FakeFactory>(reads), 1, 1});
    ASSERT_EQ(a.open({1, 1, digest_of(*plan)}), opened(1));
    // 0.5 × 10^(12.05/20) ≈ 0.5 × 4.005 ≈ 2.003.
    const double peak = 0.5 * std::pow(10.0, 12.05 / 20.0);
    EXPECT_EQ(failure_in(settled(a, 1)),
              au::RenderFailure(au::failure::NewOver{4'800, 0, au::wire::OverCause::gain, 9,
                                                     au::over_hundredths_db(static_cast<float>(peak))}));
    // 20·log10(2.003) ≈ 6.03 dB past full scale, which is 603 hundredths.
    EXPECT_EQ(au::over_hundredths_db(static_cast<float>(peak)), 603u);
}

TEST(AuditionWorkers, ASessionClosedWhileItWaitsDoesNothing) {
    rt::Folder folder;
    auto held = std::make_shared<rt::FakeReads>();
    // Reads from `held` block until open() is called on it.
    held->close();
    auto first = fake_staged(1, 1, 4'800, held, {"/nowhere/a.wav"}, 1);
    auto second = fake_staged(1, 2, 4'800, std::make_shared<rt::FakeReads>(), {"/nowhere/b.wav"}, 2);
    Audition a(Audition::opener_of((folder / "cache").string()));
    a.stage(first);
    a.stage(second);
    ASSERT_EQ(a.open(open_of(first)), opened(1));
    // The first worker is now reading and holds the render lock.
    held->wait_for_reader();
    ASSERT_EQ(a.open(open_of(second)), opened(2));
    EXPECT_EQ(a.status(2), au::SessionState{au::session_state::Rendering{}});  // waits for the render lock
    // The second session is closed while its worker waits for the render lock.
    EXPECT_TRUE(a.close(2));
    // Lets the first worker finish.
    held->open();
    EXPECT_TRUE(std::holds_alternative<au::session_state::Ready>(settled(a, 1)));
    // The closed session's worker has run by now, and wrote nothing into the cache.
    ASSERT_EQ(a.open(open_of(first)), opened(3));
    settled(a, 3);
    const auto root = fs::canonical(folder / "cache");
    // No WAV was written for the second revision's digest, so the cancelled worker rendered
    // nothing.
    EXPECT_FALSE(fs::exists(tessal_render::audition::layout::wav_path(root, digest_of(*second.plan).str())));
}

// A snapshot store holding `file` as the blob of its SHA-256.
struct Store {
    rt::Folder folder;
    // Copies the file to blobs/<first two hex digits>/<hex of its SHA-256>.
    tessal_platform::Sha256Bytes put(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto sha = tessal_platform::sha256(bytes);
        const auto hex = tessal_platform::to_hex(sha);
        fs::create_directories(folder / "blobs" / hex.substr(0, 2));
        fs::copy_file(file, folder / "blobs" / hex.substr(0, 2) / hex);
        return sha;
    }
    fs::path blob(const tessal_platform::Sha256Bytes& sha) {
        const auto hex = tessal_platform::to_hex(sha);
        return folder / "blobs" / hex.substr(0, 2) / hex;
    }
};

TEST(AuditionWorkers, AReturnedSidePlaysFromItsBlob) {
    rt::Folder folder;
    Store store;
    const auto mono = store.put(rt::sox(folder / "mono.wav", "-r 44100 -c 1 -b 16", "synth 0.3 sine 440 gain -6"));
    const auto three = store.put(rt::sox(folder / "three.wav", "-r 48000 -c 3 -b 16", "synth 0.3 sine 440 gain -6"));
    const auto linked = store.put(rt::sox(folder / "linked.wav", "-r 48000 -c 2 -b 16", "synth 0.3 sine 550"));
    // A second hard link to the blob; the test expects such a blob to play as SourceUnavailable.
    fs::create_hard_link(store.blob(linked), folder / "second-link");

    std::optional<tessal_platform::Sha256Bytes> next;
    // The finder ignores the request and returns whichever blob `next` names.
    Audition a(Audition::opener_of((folder / "cache").string()), [&](const au::op::OpenReturn&) {
        return next ? std::optional(au::ReturnedAudio{store.folder.path(), *next}) : std::nullopt;
    });
    // A digest of zeros, which the custom finder never looks at.
    const auto any = *tessal_host::text::Digest::make(std::string(64, '0'));
    const au::op::OpenReturn request{any, any, 0, au::ReturnSide::before};
    // `next` is still empty, so the finder returns none.
    EXPECT_EQ(a.open_return(request), refused(OpenRefusal::return_audio_unavailable));

    next = mono;
    ASSERT_EQ(a.open_return(request), opened(1));
    auto state = settled(a, 1);
    ASSERT_TRUE(std::holds_alternative<au::session_state::Ready>(state));
    const auto& entry = std::get<au::session_state::Ready>(state).entry;
    EXPECT_EQ(entry.reel, 0u);
    EXPECT_EQ(entry.revision, 0u);
    EXPECT_TRUE(entry.converted);
    // 0.3 s is 14,400 frames at 48 kHz, although the file is 44.1 kHz mono.
    EXPECT_EQ(entry.frames, 14'400u);

    next = three;
    ASSERT_EQ(a.open_return(request), opened(2));
    // Three channels are refused as InvalidPlan.
    EXPECT_EQ(failure_in(settled(a, 2)), au::RenderFailure{au::failure::InvalidPlan{}});
    next = linked;
    ASSERT_EQ(a.open_return(request), opened(3));
    EXPECT_EQ(failure_in(settled(a, 3)), au::RenderFailure{au::failure::SourceUnavailable{}});
}

TEST(AuditionWorkers, TheEarlierSideOfAMovedReelPlaysFromItsOldSlotsBlob) {
    namespace kit = tessal_store::returns::testing;
    kit::Store store;
    // A 9,600-frame reel that is on mg1.wav in the first snapshot and on mg2.wav in the second.
    const auto moved = kit::reels::module_reel(9'600, {4'800}, 1);
    const auto before = kit::Card(store).file("mg1.wav", moved).file("mg2.wav", kit::reels::module_reel(2'400, {}, 2)).save(1);
    const auto after = kit::Card(store).file("mg1.wav", kit::reels::module_reel(3'000, {}, 3)).file("mg2.wav", moved).save(2);
    std::string b, a;
    const auto ids = store.store().list();
    ASSERT_TRUE(ids);
    // Finds each saved snapshot's id by comparing loaded contents.
    for (const auto& id : *ids) {
        if (*store.store().load(id) == before) b = id.to_hex();
        if (*store.store().load(id) == after) a = id.to_hex();
    }
    const auto compared = tessal_host::protocol::returns::compared(store.store(), b, a);
    ASSERT_TRUE(compared);
    std::optional<std::uint32_t> index;
    for (std::size_t i = 0; i < compared->rows.size(); ++i)
        if (compared->rows[i].explanation.moved_from == "mg1.wav") index = static_cast<std::uint32_t>(i);
    ASSERT_TRUE(index);
    const auto digest = [](const std::string& hex) { return *tessal_host::text::Digest::make(hex); };

    rt::Folder folder;
    Audition audition(Audition::opener_of((folder / "cache").string()));
    const au::op::OpenReturn request{digest(b), digest(a), *index, au::ReturnSide::before};
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    // With TESSAL_SNAPSHOT_STORE unset, the default finder finds no audio.
    EXPECT_EQ(audition.open_return(request), refused(OpenRefusal::return_audio_unavailable));
    ::setenv("TESSAL_SNAPSHOT_STORE", store.store().root.c_str(), 1);
    // The snapshots in the reverse order give no audio for this side.
    EXPECT_EQ(audition.open_return({digest(a), digest(b), *index, au::ReturnSide::before}),
              refused(OpenRefusal::return_audio_unavailable));
    // A row index one past the last row.
    EXPECT_EQ(audition.open_return({digest(b), digest(a), static_cast<std::uint32_t>(compared->rows.size()),
                                    au::ReturnSide::before}),
              refused(OpenRefusal::return_audio_unavailable));
    ASSERT_EQ(audition.open_return(request), opened(1));
    const auto state = settled(audition, 1);
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    ASSERT_TRUE(std::holds_alternative<au::session_state::Ready>(state));
    const auto& entry = std::get<au::session_state::Ready>(state).entry;
    EXPECT_EQ(entry.frames, 9'600u);  // the moved reel, not the 2,400 frames mg2.wav held before
    // Taken at 48 kHz with no conversion, unlike the returned mono file above.
    EXPECT_FALSE(entry.converted);
}

}  // namespace

}  // namespace audition_domain_test
