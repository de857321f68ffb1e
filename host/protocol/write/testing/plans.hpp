#pragma once
// Write plans for the wire's tests and benchmark: seeded plans of every kind of
// target and line, with as many untouched entries as asked and paths long and
// full of characters that JSON escapes.
#include "card/plan/types.hpp"

#include <cstdint>
#include <random>
#include <string>

namespace tessal_host::protocol::write::testing {

namespace types = tessal_card::plan::types;
using tessal_card::plan::slot::Slot;
using tessal_card::plan::slot::Target;
using tessal_store::snapshots::Sha256;

inline Sha256 digest_of(std::string_view text) { return Sha256::of(text); }

// A path of up to `most` bytes: names of letters, quotes, backslashes,
// control characters and two-byte letters, between slashes.
inline std::string seeded_path(std::mt19937_64& rng, std::size_t most) {
    static const std::string_view pieces[] = {"a", "Z", "\"", "\\", "\x01", "\t", "\xc3\xa9", "/", "._", " ", "7"};
    std::string out;
    const std::size_t length = 1 + rng() % most;
    while (out.size() < length) out += pieces[rng() % std::size(pieces)];
    return out;
}

// A path such as a card holds: folders and files of a few words, digits and
// now and then a quotation mark or an accented letter.
inline std::string card_path(std::mt19937_64& rng) {
    static const std::string_view words[] = {"Samples", "take", "Kick", "loop", "jam", "Reels", "backup", "\"live\"",
                                             "caf\xc3\xa9", "2024-05", "bass", "FIELD", "rec"};
    std::string out;
    for (std::uint64_t part = 0, parts = 1 + rng() % 3; part < parts; ++part) {
        if (part) out += '/';
        for (std::uint64_t w = 0, n = 1 + rng() % 3; w < n; ++w) {
            if (w) out += ' ';
            out += words[rng() % std::size(words)];
        }
        out += ' ' + std::to_string(rng() % 1000);
    }
    return out + (rng() % 2 ? ".wav" : ".aif");
}

// Reel targets in some of the 32 slots (each added or replaced, by this host
// or not, with a sidecar now and then), options.txt now and then, and
// `untouched` untouched entries, files and folders, whose paths are
// `seeded_path`s of up to `path_bytes` or, when that is 0, `card_path`s. With
// `every_target`, all 32 slots and options.txt are targets.
inline types::WritePlan seeded_plan(std::uint64_t seed, std::size_t untouched, std::size_t path_bytes = 300,
                                    bool every_target = false) {
    std::mt19937_64 rng(seed);
    types::WritePlan plan;
    plan.card_set = {std::string(32, 'a'), rng() % 5, std::string(64, 'b')};
    plan.volume = {"0000-4D47-0001", 1u << 30};
    plan.snapshot = {digest_of("manifest " + std::to_string(seed)), digest_of("content")};
    for (std::uint8_t n = 1; n <= 33; ++n) {
        if (rng() % 3 == 0 && !every_target) continue;
        types::TargetPlan t;
        t.target = n == 33 ? Target::settings() : Target::reel(*Slot::from_number(n));
        const std::string name = t.target.file_name();
        t.new_file = {rng() % (std::uint64_t{1} << 33), digest_of("new " + name), types::content::File{"/r/" + name}};
        if (rng() % 2) {
            t.expected = types::Expected::of(rng() % 100000, digest_of("old " + name));
            if (!t.target.is_settings() && rng() % 3) t.replaces = rng() % 2 ? types::Writer::Tessal : types::Writer::NotTessal;
            t.consented = rng() % 2;
        }
        if (t.target.is_settings())
            for (std::uint64_t k = 0, edits = rng() % 20; k < edits; ++k)
                t.edits.push_back({k % 7 == 6 ? "bad key" : "vsop", k + 1, std::string(k, '0'), "1\xc3\xa9"});
        if (rng() % 4 == 0) t.sidecar = "._" + name;
        plan.targets.push_back(t);
    }
    for (const auto& t : plan.targets) {
        if (t.expected.present)
            plan.lines.push_back(types::line::Replace{t.target, t.expected.present->sha256, t.new_file.sha256,
                                                      t.replaces, t.consented});
        else
            plan.lines.push_back(types::line::Add{t.target, t.new_file.size, t.new_file.sha256});
        if (t.sidecar) plan.lines.push_back(types::line::MacosRemoves{*t.sidecar, t.target});
    }
    for (std::size_t i = 0; i < untouched; ++i) {
        types::line::Untouched u{path_bytes ? seeded_path(rng, path_bytes) : card_path(rng), std::nullopt,
                                 std::nullopt};
        if (rng() % 4) u.sha256 = digest_of(u.path);
        if (u.sha256 && rng() % 3 == 0) u.writer = rng() % 2 ? types::Writer::Tessal : types::Writer::NotTessal;
        plan.lines.push_back(std::move(u));
    }
    plan.space = {32768, rng(), rng() % (std::uint64_t{1} << 40), static_cast<std::int64_t>(rng() % 2000000) - 1000000};
    return plan;
}

}  // namespace tessal_host::protocol::write::testing
