// Preparing entries: rendered once, then found and verified byte by byte;
// every damage makes the next prepare render again; pins keep entries from
// eviction; failures leave nothing half made.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "media/testing/audio_fixtures.hpp"
#include "render/audition/cache.hpp"
#include "render/audition/layout.hpp"
#include "render/audition/machine.hpp"
#include "render/audition/testing/plans.hpp"

namespace prepare_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace au = tessal_render::audition;
using au::AuditionCache;
using au::cache::Defect;
using au::cache::Origin;
using au::testing::made;
using au::testing::read_all;
using au::testing::write_all;

constexpr std::uint64_t gib = 1'073'741'824;

// Sorted names in the key's shard, empty when the shard is missing, so listings compare regardless
// of directory order.
std::vector<std::string> shard_listing(const fs::path& root, const std::string& key) {
    std::vector<std::string> names;
    const auto shard = au::layout::shard_path(root, key);
    if (!fs::exists(shard)) return names;
    for (const auto& e : fs::directory_iterator(shard)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The defect of an Unusable lookup; none for a Hit or Miss.
std::optional<Defect> defect_of(const au::cache::Lookup& l) {
    if (auto* u = std::get_if<au::cache::lookup::Unusable>(&l)) return u->defect;
    return std::nullopt;
}

// Each test gets a fresh cache in its own temporary folder, limited to 1 GiB and 32 entries.
struct Cache {
    fx::TempDir dir;
    AuditionCache cache = *AuditionCache::open(dir / "cache", gib, 32);
    fs::path wav(const std::string& key) const { return au::layout::wav_path(cache.root(), key); }
    fs::path record(const std::string& key) const { return au::layout::record_path(cache.root(), key); }
};

TEST(AuditionPrepare, AnEntryIsRenderedOnceThenFoundAndVerified) {
    Cache c;
    // The plan yields 48,000 frames in three splices, as the record checks below expect.
    auto m = made(48'000, 48'000, 1, 3);
    tessal_render::output::CancelToken cancel;
    auto first = c.cache.prepare(*m.plan, m.provider, cancel);
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(first->origin, Origin::rendered);
    EXPECT_EQ(first->entry.wav, c.wav(m.key));
    const auto& r = first->entry.record;
    EXPECT_EQ(r.plan_digest, m.key);
    EXPECT_FALSE(r.converted);
    EXPECT_EQ(r.machine, au::machine::machine_class());
    EXPECT_EQ(r.frames, 48'000u);
    EXPECT_EQ(r.splices.size(), 3u);
    EXPECT_EQ(r.file_bytes, fs::file_size(c.wav(m.key)));
    // The record's file digest is compared against the external sha256sum of the WAV file.
    const std::string sum = fx::run_output("sha256sum '" + c.wav(m.key).string() + "'");
    EXPECT_EQ(sum.substr(0, 64), r.file_sha256);
    // The record on disk must equal its encoding byte for byte.
    EXPECT_EQ(read_all(c.record(m.key)), r.encode());

    const std::uint64_t calls = m.provider.calls;
    auto second = c.cache.prepare(*m.plan, m.provider, cancel);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->origin, Origin::cached);
    EXPECT_EQ(second->entry, first->entry);
    // An unchanged call count shows the second prepare read nothing from the provider.
    EXPECT_EQ(m.provider.calls, calls);  // nothing rendered
    EXPECT_EQ(shard_listing(c.cache.root(), m.key),
              (std::vector<std::string>{m.key + ".json", m.key + ".wav"}));
    auto state = c.cache.state();
    // Each Prepared holds one pin, and each admission advances the stamp, which makes two of each.
    EXPECT_EQ(state.pins.at(m.key), 2u);
    EXPECT_EQ(state.entries.at(m.key).stamp, 2u);
    // An entry's size is the WAV file plus the encoded record.
    EXPECT_EQ(state.entries.at(m.key).bytes, r.file_bytes + r.encode().size());
    EXPECT_EQ(c.cache.usage(), (au::cache::Usage{gib, 32, 1, r.file_bytes + r.encode().size(), 1}));

    { auto gone = std::move(*first); }
    { auto gone = std::move(*second); }
    state = c.cache.state();
    EXPECT_TRUE(state.pins.empty());
    EXPECT_EQ(state.entries.size(), 1u);
    EXPECT_TRUE(fs::exists(c.wav(m.key)));
}

TEST(AuditionPrepare, EveryDamageMakesTheNextPrepareRenderAgain) {
    struct Case {
        const char* what;
        Defect defect;
        std::function<void(const fs::path& wav, const fs::path& record)> damage;
        bool converted = false;
    };
    auto edit_record = [](const fs::path& record, auto change) {
        auto r = *au::Record::parse(read_all(record));
        change(r);
        write_all(record, r.encode());
    };
    // A class known to differ from this host's; if the plain class matches the host, the fullest
    // one is used instead.
    std::string other_class = au::machine::class_of(false, false);
    if (other_class == au::machine::machine_class()) other_class = au::machine::class_of(true, true);
    const std::vector<Case> cases = {
        {"the record alone", Defect::Unpaired, [](auto& wav, auto&) { fs::remove(wav); }},
        {"the WAV file a link", Defect::Unpaired,
         [](auto& wav, auto&) {
             fs::rename(wav, wav.string() + ".real");
             fs::create_symlink(wav.string() + ".real", wav);
         }},
        {"a trailing line feed", Defect::RecordUnreadable,
         [](auto&, auto& record) { write_all(record, read_all(record) + "\n"); }},
        {"members reordered", Defect::RecordUnreadable,
         [](auto&, auto& record) {
             std::string bytes = read_all(record);
             const std::string schema = R"("schema":"tessal.audition-entry/1",)";
             // Cuts the schema member from just after the opening brace and appends it, without
             // its comma, before the closing brace. This keeps the JSON valid while changing the
             // member order.
             bytes.erase(1, schema.size());
             bytes.insert(bytes.size() - 1, "," + schema.substr(0, schema.size() - 1));
             write_all(record, bytes);
         }},
        {"a record too long", Defect::RecordUnreadable,
         [](auto&, auto& record) { write_all(record, read_all(record) + std::string(262'144, ' ')); }},
        {"another schema", Defect::RecordUnreadable,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.schema = "tessal.audition-entry/2"; }); }},
        {"another plan", Defect::PlanMismatch,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.plan_digest[0] ^= 1; }); }},
        {"another audio digest", Defect::AudioMismatch,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.audio_digest[0] ^= 1; }); }},
        {"another converter", Defect::ProfileMismatch,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.src_profile += "x"; }); }},
        {"other splices", Defect::ShapeMismatch,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.splices[0].frames += 1; }); }},
        {"said converted", Defect::ConversionMismatch,
         [&](auto&, auto& record) { edit_record(record, [](au::Record& r) { r.converted = true; }); }},
        {"a converted entry of another machine class", Defect::MachineMismatch,
         [&](auto&, auto& record) { edit_record(record, [&](au::Record& r) { r.machine = other_class; }); }, true},
        {"a WAV file one byte short", Defect::LengthMismatch,
         [](auto& wav, auto&) { fs::resize_file(wav, fs::file_size(wav) - 1); }},
        {"one byte changed", Defect::ContentMismatch,
         [](auto& wav, auto&) {
             std::string bytes = read_all(wav);
             bytes[bytes.size() / 2] ^= 0x01;
             write_all(wav, bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cache cache;
        // A 44,100 rate in place of 48,000 is what makes the entry converted, as the next check
        // confirms.
        auto m = made(4'800, c.converted ? 44'100 : 48'000);
        tessal_render::output::CancelToken cancel;
        {
            auto first = cache.cache.prepare(*m.plan, m.provider, cancel);
            ASSERT_TRUE(first) << first.error().debug();
            EXPECT_EQ(first->entry.record.converted, c.converted);
        }
        c.damage(cache.wav(m.key), cache.record(m.key));
        // Lookup reports exactly the expected defect before prepare repairs it.
        EXPECT_EQ(defect_of(cache.cache.lookup(m.key, *m.plan)), c.defect);
        auto again = cache.cache.prepare(*m.plan, m.provider, cancel);
        ASSERT_TRUE(again) << again.error().debug();
        EXPECT_EQ(again->origin, Origin::rendered);
        // After the re-render, the entry verifies again.
        EXPECT_TRUE(std::holds_alternative<au::cache::lookup::Hit>(cache.cache.lookup(m.key, *m.plan)));
    }
}

TEST(AuditionPrepare, AnEntryRenderedWithoutConversionIgnoresTheMachineClass) {
    Cache c;
    auto m = made(4'800);
    tessal_render::output::CancelToken cancel;
    ASSERT_TRUE(c.cache.prepare(*m.plan, m.provider, cancel));
    auto r = *au::Record::parse(read_all(c.record(m.key)));
    // Picks a class other than this host's.
    r.machine = "x86_64+sse3" == au::machine::machine_class() ? "x86_64+avx+sse3" : "x86_64+sse3";
    write_all(c.record(m.key), r.encode());
    EXPECT_TRUE(std::holds_alternative<au::cache::lookup::Hit>(c.cache.lookup(m.key, *m.plan)));
    // A key with no files is a plain Miss, not Unusable.
    EXPECT_TRUE(std::holds_alternative<au::cache::lookup::Miss>(c.cache.lookup(std::string(64, '0'), *m.plan)));
}

TEST(AuditionPrepare, FailuresLeaveNothingHalfMade) {
    Cache c;
    tessal_render::output::CancelToken cancel;

    // A plan for another target is refused before anything is made.
    {
        using namespace tessal_reel::testing;
        // A target other than the one the cache renders for fails check_plan, before the shard is
        // touched.
        auto target = *tessal_reel::TargetProfile::make("other-target", "tessal-render-v1", 8'388'608, 48'000, 300);
        auto plan = *tessal_reel::compile::compile(revision_of({splice_of(1, {sil(100)})}), target);
        tessal_render::testing::MemoryProvider none;
        auto refused = c.cache.prepare(*plan, none, cancel);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  au::CacheError(au::cache_error::Render{tessal_render::error::render_error::TargetMismatch{}}));
        EXPECT_TRUE(shard_listing(c.cache.root(), tessal_render::receipt::hex(plan->plan_digest())).empty());
    }
    // A shard that is a file.
    auto m = made(4'800, 48'000, 2);
    // A file at the shard's path fails both prepare and shard(). Once it is removed, shard()
    // succeeds and reports no folder.
    write_all(au::layout::shard_path(c.cache.root(), m.key), "x");
    EXPECT_EQ(c.cache.prepare(*m.plan, m.provider, cancel).error(), au::CacheError(au::cache_error::ShardNotFolder{}));
    EXPECT_EQ(c.cache.shard(m.key).error(), au::CacheError(au::cache_error::ShardNotFolder{}));
    fs::remove(au::layout::shard_path(c.cache.root(), m.key));
    ASSERT_TRUE(c.cache.shard(m.key));
    EXPECT_FALSE(*c.cache.shard(m.key));

    // Cancelled: no partial, no entry.
    tessal_render::output::CancelToken set;
    // Cancelled before starting: the error is Cancelled, and no partial or entry is left in the
    // shard.
    set.set();
    EXPECT_EQ(c.cache.prepare(*m.plan, m.provider, set).error(),
              au::CacheError(au::cache_error::Render{tessal_render::error::render_error::Cancelled{}}));
    EXPECT_TRUE(shard_listing(c.cache.root(), m.key).empty());

    // The record's name taken by a folder: the WAV file just published goes again.
    fs::create_directories(c.record(m.key));
    auto failed = c.cache.prepare(*m.plan, m.provider, cancel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), au::CacheError(au::cache_error::RecordWrite{tessal_platform::IoKind::AlreadyExists}));
    // Only the folder blocking the record's name remains; the WAV file was unlinked.
    EXPECT_EQ(shard_listing(c.cache.root(), m.key), std::vector<std::string>{m.key + ".json"});
    EXPECT_TRUE(c.cache.state().entries.empty());
}

TEST(AuditionIndex, TheOldestUnpinnedEntryIsEvictedAndPinsHold) {
    fx::TempDir dir;
    // An entry limit of three.
    auto cache = *AuditionCache::open(dir / "cache", gib, 3);
    tessal_render::output::CancelToken cancel;
    std::vector<au::testing::Made> plans;
    for (std::uint8_t i = 0; i < 5; ++i) plans.push_back(made(480, 48'000, static_cast<std::uint8_t>(10 + i)));
    std::vector<au::Pin> pins;
    // Holding the pins keeps all three from eviction.
    for (int i = 0; i < 3; ++i) pins.push_back(std::move(cache.prepare(*plans[i].plan, plans[i].provider, cancel)->pin));
    // All three pinned: a fourth goes over the limit and nothing is evicted.
    auto fourth = cache.prepare(*plans[3].plan, plans[3].provider, cancel);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(cache.usage().entries, 4u);
    // Drops every pin, including the fourth entry's, by destroying its Prepared.
    pins.clear();
    { auto gone = std::move(*fourth); }
    // The next admission brings the cache down to three, oldest first.
    ASSERT_TRUE(cache.prepare(*plans[4].plan, plans[4].provider, cancel));
    EXPECT_EQ(cache.usage().entries, 3u);
    EXPECT_FALSE(fs::exists(au::layout::wav_path(cache.root(), plans[0].key)));
    EXPECT_FALSE(fs::exists(au::layout::record_path(cache.root(), plans[1].key)));
    EXPECT_TRUE(fs::exists(au::layout::wav_path(cache.root(), plans[2].key)));

    // Discarding a pinned key removes its files and slot, not its pin.
    auto held = cache.prepare(*plans[2].plan, plans[2].provider, cancel);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->origin, Origin::cached);
    cache.discard(plans[2].key);
    EXPECT_FALSE(fs::exists(au::layout::wav_path(cache.root(), plans[2].key)));
    EXPECT_FALSE(cache.state().entries.contains(plans[2].key));
    // The pin outlives the discard; it is released only when held is destroyed.
    EXPECT_EQ(cache.state().pins.at(plans[2].key), 1u);
}

}  // namespace

}  // namespace prepare_test
