/*
 * Builds random but repeatable projects from a seed. A Generator draws every number from one
 * mt19937_64 engine. project() builds, in order, the source registry, the reels that use its
 * versions, the card sets that assign those reels, and optional reel names. Shape bounds the
 * counts and can force each to its most. Every part goes through must, which throws when a factory
 * refuses it, so a generated value that breaks a rule stops the test. Since all draws share one
 * engine, their order fixes the result: adding or moving a draw changes everything drawn after it
 * for the same seed.
 */
#pragma once
// Seeded projects for tests and benchmarks: every kind of span, mapping,
// fade and gain, locators inside and outside the project folder with texts
// that need escaping, card sets with and without settings, named reels.
// The same seed and shape always give the same project.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "store/projects/model.hpp"

namespace tessal_store::projects::testing {

// sources, reels and card_sets are always used as given. versions and spans are raised to at least
// 1. Without exact, versions and spans are drawn from 1 up to their value, and splices from 0 up
// to its value.
struct Shape {
    int sources = 3;
    int versions = 2;  // per source, at most
    int reels = 3;
    int splices = 4;   // per reel, at most
    int spans = 3;     // per splice, at most
    int card_sets = 2;
    bool names = true;
    bool exact = false;  // every count at its most
};

template <class T, class E>
T must(std::expected<T, E> made) {
    if (!made) throw std::runtime_error("a generated part was refused");
    return std::move(*made);
}

template <class T>
T must(std::optional<T> made) {
    if (!made) throw std::runtime_error("a generated part was refused");
    return std::move(*made);
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    // n must be at least 1; below(6) draws 0 to 5.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_); }
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random_);
    }
    // chance(20) is true for draws 0 to 19 out of 0 to 99, one time in five.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

    // A text of the given pieces; `controls` lets characters below U+0020 in.
    std::string text(std::size_t max_pieces, bool controls) {
        static const std::vector<std::string> plain = {
            "a", "Z", "0", " ", "\"", "\\", "/", "-", "_", ".", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb9",
            "\xc2\xa0", "\xe2\x80\xa8", "\xef\xbf\xbf", "loop", "take"};
        static const std::vector<std::string> control = {"\t", "\n", "\r", "\b", "\f", "\x01", "\x1f", "\x7f"};
        std::string out;
        // Draws between zero and max_pieces pieces, so the text may be empty; a piece of several
        // bytes counts once.
        const std::size_t n = below(max_pieces + 1);
        for (std::size_t i = 0; i < n; ++i) {
            // With controls on, each piece is a control piece one time in five.
            if (controls && chance(20))
                out += control[below(control.size())];
            else
                out += plain[below(plain.size())];
        }
        return out;
    }

    // Increasing identifiers with random gaps, some near the top of the range.
    std::vector<std::uint64_t> ids(std::size_t count, bool high = false) {
        std::set<std::uint64_t> out;
        // With high, the run starts somewhere in the lower half of the range, so large ids get
        // tested.
        std::uint64_t at = high ? between(1, ~0ull / 2) : 0;
        while (out.size() < count) {
            // Steps are 1 to 3, and one time in twenty up to 1,000,000. Every step is positive, so
            // values rise strictly and come out sorted.
            at += between(1, chance(5) ? 1'000'000 : 3);
            out.insert(at);
        }
        return {out.begin(), out.end()};
    }

    sources::SourceRegistry registry(const Shape& shape, const std::filesystem::path& folder) {
        sources::RegistryRecords records;
        const auto source_ids = ids(static_cast<std::size_t>(shape.sources));
        std::size_t version_total = 0;
        std::vector<std::size_t> counts;
        for (std::size_t i = 0; i < source_ids.size(); ++i) {
            const auto most = static_cast<std::uint64_t>(std::max(1, shape.versions));
            // Each source gets 1 to the most versions, or exactly the most when exact is set.
            counts.push_back(shape.exact ? most : between(1, most));
            version_total += counts.back();
        }
        // Version ids come from their own run, so they are unique across all sources and
        // independent of source ids.
        const auto version_ids = ids(version_total);
        std::size_t next_version = 0;
        for (std::size_t i = 0; i < source_ids.size(); ++i) {
            // The index keeps names distinct even when the random text is empty or repeats.
            // Slashes are replaced so the name stays one path component.
            std::string name = text(6, true) + std::to_string(i) + ".wav";
            std::replace(name.begin(), name.end(), '/', '_');
            std::string locator =
                chance(60) ? (folder / "sources" / name).string() : "/Music/" + text(4, true) + "/" + name;
            std::vector<sources::PersistedVersion> versions;
            for (std::size_t j = 0; j < counts[i]; ++j) {
                const std::uint64_t vid = version_ids[next_version++];
                // The file hash derives from the version id, as in builders' version, and serves
                // as both the content hash and the file hash.
                const auto file = tessal_platform::sha256("file " + std::to_string(vid));
                // The rate is 48000 seven times in ten, otherwise any 32-bit value from 1. The
                // channel list holds 2 twice, making it the likeliest. Frames reach into the full
                // 64-bit range three times in ten. The last value is the 64-bit maximum one time
                // in ten.
                versions.push_back(sources::PersistedVersion{
                    must(tessal_reel::SourceVersion::make(
                        tessal_reel::SourceVersionId::issued(vid), tessal_reel::ContentHash{file},
                        chance(70) ? 48'000 : static_cast<std::uint32_t>(between(1, 0xFFFF'FFFF)),
                        static_cast<std::uint16_t>(std::vector<int>{1, 2, 2, 3, 6, 65535}[below(6)]),
                        chance(70) ? between(1, 1'000'000) : between(1, ~0ull))),
                    sources::FileSha256{file},
                    sources::DecodedAudioSha256{tessal_platform::sha256("audio " + std::to_string(vid))},
                    chance(10) ? ~0ull : between(0, 1ull << 40)});
            }
            // The current version is any one of the source's versions.
            const auto current = versions[below(versions.size())].version.id;
            // Every other source keeps the name of a file it was copied from.
            std::optional<std::string> kept;
            if (source_ids[i] % 2 == 1) kept = name;
            sources::PersistedSource source{std::move(locator), std::move(versions),
                                            sources::SourceId::issued(source_ids[i]), current, std::move(kept)};
            records.sources.push_back(std::move(source));
        }
        // The next counters lie 1 to 5 above the highest id, or are 1 to 5 when there are no ids.
        records.next_source = (source_ids.empty() ? 0 : source_ids.back()) + between(1, 5);
        records.next_version = (version_ids.empty() ? 0 : version_ids.back()) + between(1, 5);
        return must(sources::SourceRegistry::restore(records));
    }

    tessal_reel::StereoMapping mapping(std::uint16_t channels) {
        using tessal_reel::StereoMapping;
        if (channels == 1) return StereoMapping::mono_duplicate();
        if (channels == 2 && chance(70)) return StereoMapping::stereo();
        // For two channels, the other mapping is always the swapped pair.
        if (channels == 2) return StereoMapping::channel_pair(must(tessal_reel::ChannelPair::make(1, 0)));
        const auto left = static_cast<std::uint16_t>(below(channels));
        auto right = static_cast<std::uint16_t>(below(channels - 1));
        // right is drawn from one fewer channel and shifted past left, so the pair is always
        // distinct. With 3 channels and left 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
        if (right >= left) ++right;
        return StereoMapping::channel_pair(must(tessal_reel::ChannelPair::make(left, right)));
    }

    std::optional<tessal_reel::Fade> fade() {
        if (chance(50)) return std::nullopt;
        // Half the time there is no fade. A fade is at least 2 frames: up to 48000 four times in
        // five, otherwise up to the 64-bit maximum.
        return must(tessal_reel::Fade::make(chance(80) ? between(2, 48'000) : between(2, ~0ull),
                                            chance(50) ? tessal_reel::FadeCurve::Linear
                                                       : tessal_reel::FadeCurve::QuarterSine));
    }

    tessal_reel::Span span(const std::vector<tessal_reel::SourceVersion>& versions) {
        // With no versions, every span is silence.
        if (versions.empty() || chance(15))
            return must(tessal_reel::Span::silence(chance(90) ? between(1, 96'000) : between(1, ~0ull)));
        const auto& v = versions[below(versions.size())];
        // start leaves at least one frame and end lies past start, so the span is non-empty and
        // inside the version. With 100 frames, start is 0 to 99 and end is start+1 to 100.
        const std::uint64_t start = between(0, v.frames - 1);
        const std::uint64_t end = between(start + 1, v.frames);
        // A draw of 0 to 16800, less 14400, gives -14400 to 2400.
        const auto gain = static_cast<std::int32_t>(between(0, 16'800)) - 14'400;
        tessal_reel::SpanTreatment treatment{fade(), fade(), chance(30) ? 0 : gain};
        return must(tessal_reel::SourceSpan::make(v, start, end, mapping(v.channels), treatment));
    }

    ProjectReel reel(std::uint64_t id, const Shape& shape, const std::vector<tessal_reel::SourceVersion>& versions) {
        std::vector<tessal_reel::Splice> splices;
        const auto splice_count = static_cast<std::uint64_t>(shape.splices);
        // Draws exactly the most splices, or 0 to the most, so a reel may be empty; one reel in
        // ten gets high splice ids.
        const auto splice_ids = ids(shape.exact ? splice_count : below(splice_count + 1), chance(10));
        for (std::uint64_t sid : splice_ids) {
            std::vector<tessal_reel::Span> spans;
            const auto most = static_cast<std::uint64_t>(std::max(1, shape.spans));
            const auto count = shape.exact ? most : between(1, most);
            for (std::uint64_t k = 0; k < count; ++k) spans.push_back(span(versions));
            // Labels are drawn without control characters.
            const std::string label = text(5, false);
            splices.push_back(must(tessal_reel::Splice::make(tessal_reel::SpliceId::issued(sid),
                                                             must(tessal_reel::SpliceLabel::make(label)),
                                                             std::move(spans))));
        }
        // The revision is 1 to 1000, or one time in ten up to one below the maximum, so revision+1
        // still fits.
        const std::uint64_t revision = between(1, chance(10) ? ~0ull - 1 : 1'000);
        auto made = must(tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(id),
                                                        tessal_reel::RevisionId::issued(revision), std::move(splices)));
        const std::uint64_t top = splice_ids.empty() ? 0 : splice_ids.back();
        // The next splice id is the highest splice id plus 1 to 10, counting from 0 when the reel
        // has none. The next revision is 1 to 10 above the revision, or exactly 1 above once the
        // revision is within ten of the maximum.
        return must(ProjectReel::make(std::move(made), top + between(1, top == ~0ull - 10 ? 1 : 10),
                                      revision + between(1, revision >= ~0ull - 10 ? 1 : 10)));
    }

    card_sets::CardSet card_set(const std::vector<std::uint64_t>& reel_ids) {
        identity::Bytes16 bytes;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(below(256));
        std::string name = "Set " + text(3, false);
        while (!card_sets::CardSetName::make(name)) name.pop_back();
        std::vector<card_sets::Assignment> assignments;
        std::vector<std::uint64_t> reels = reel_ids;
        reels.push_back(below(1000) + 1);  // a reel the project may not hold
        std::shuffle(reels.begin(), reels.end(), random_);
        // After the shuffle, unique drops only adjacent repeats, so a repeat of the extra reel can
        // remain; used_reels skips it.
        reels.erase(std::unique(reels.begin(), reels.end()), reels.end());
        std::set<std::uint64_t> used_reels;
        // Slots 1 to 32 are shuffled and indexed by i, so no slot is assigned twice.
        std::vector<int> slots(32);
        for (int i = 0; i < 32; ++i) slots[i] = i + 1;
        std::shuffle(slots.begin(), slots.end(), random_);
        // The loop ends at the first failed draw, so a leading run of the shuffled reels is
        // assigned, at most 32 of them.
        for (std::size_t i = 0; i < reels.size() && i < 32 && chance(80); ++i) {
            if (!used_reels.insert(reels[i]).second) continue;
            assignments.push_back({*tessal_morphagene::slot::Slot::from_number(static_cast<std::uint32_t>(slots[i])),
                                   tessal_reel::ReelId::issued(reels[i]),
                                   static_cast<std::uint32_t>(chance(50) ? 0 : between(0, 8'388'608))});
        }
        std::optional<tessal_morphagene::settings::profile::SettingsProfile> settings;
        if (chance(50)) {
            std::vector<tessal_morphagene::settings::profile::ProfileEntry> entries;
            // Each settings entry is present or absent on its own, so the settings may be empty.
            if (chance(70)) entries.push_back({"vsop", std::to_string(below(3))});
            if (chance(70)) entries.push_back({"pmin", std::to_string(below(2))});
            if (chance(50)) entries.push_back({"mcr1", "2.00000"});
            settings.emplace("MG204", std::move(entries));
        }
        // The number is 1 to 100, or one time in ten one below the maximum. The next revision adds
        // 1 up to the room left, so for that top number it is exactly the maximum.
        const std::uint64_t number = chance(10) ? ~0ull - 1 : between(1, 100);
        auto revision = must(card_sets::CardSetRevision::make(*card_sets::Revision::make(number),
                                                             std::move(assignments), std::move(settings)));
        return must(card_sets::CardSet::restore(card_sets::CardSetId(bytes), must(card_sets::CardSetName::make(name)),
                                                std::move(revision), number + between(1, ~0ull - number)));
    }

    Project project(const Shape& shape, const std::filesystem::path& folder) {
        // The registry comes first, so reels can only point at its versions.
        auto sources = registry(shape, folder);
        std::vector<tessal_reel::SourceVersion> versions;
        for (const auto& s : sources.records().sources)
            for (const auto& v : s.versions) versions.push_back(v.version);
        const auto reel_ids = ids(static_cast<std::size_t>(shape.reels));
        std::vector<ProjectReel> reels;
        for (std::uint64_t id : reel_ids) reels.push_back(reel(id, shape, versions));
        std::shuffle(reels.begin(), reels.end(), random_);  // the project keeps the order it was given
        identity::Bytes16 bytes;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(below(256));
        // next_reel lies 1 to 3 above the highest reel id.
        const std::uint64_t next_reel = (reel_ids.empty() ? 0 : reel_ids.back()) + between(1, 3);
        auto project = must(Project::from_parts(ProjectId(bytes), std::move(sources), std::move(reels), next_reel));
        std::vector<card_sets::CardSet> sets;
        // Each card set assigns from the reel ids, plus one extra id the project may not hold.
        for (int i = 0; i < shape.card_sets; ++i) sets.push_back(card_set(reel_ids));
        project = must(std::move(project).with_card_sets(std::move(sets)));
        if (shape.names) {
            Project::Names names;
            for (std::uint64_t id : reel_ids) {
                // About two reels in five get a name. An empty text becomes "Reel", and a name
                // ReelName refuses is dropped.
                if (!chance(40)) continue;
                std::string name = text(8, false);
                if (name.empty()) name = "Reel";
                if (auto made = ReelName::make(name)) names.emplace(tessal_reel::ReelId::issued(id), *made);
            }
            project = must(std::move(project).with_reel_names(std::move(names)));
        }
        return project;
    }

private:
    // The one engine behind every draw, including both shuffles.
    std::mt19937_64 random_;
};

}  // namespace tessal_store::projects::testing
