#pragma once
// Plans and digests for tests: a small plan of every kind of target and line,
// and digests that are easy to tell apart.
#include "card/plan/types.hpp"

#include <cstdint>
#include <string>

namespace tessal_card::plan::testing {

using types::Sha256;

// The SHA-256 of a short text; distinct texts give distinct digests.
inline Sha256 digest_of(std::string_view text) { return Sha256::of(text); }

inline types::TargetPlan reel_target(std::uint8_t slot, std::uint64_t size, const Sha256& sha256,
                                     std::string path = "/renders/s1-r1-v1-0011223344556677.wav") {
    types::TargetPlan t;
    t.target = slot::Target::reel(*slot::Slot::from_number(slot));
    t.expected = types::Expected::absent();
    t.new_file = {size, sha256, types::content::File{std::move(path)}};
    t.reel = types::ReelRevision{"1", 1, std::string(64, 'c')};
    return t;
}

// A plan bound to card "UUID" of 64 MiB with one reel added to slot 1, one
// replaced in slot 2 (with a sidecar) and options.txt patched.
inline types::WritePlan sample_plan() {
    types::WritePlan plan;
    plan.card_set = {std::string(32, 'a'), 3, std::string(64, 'b')};
    plan.volume = {"0000-4D47-0001", 67108864};
    plan.snapshot = {digest_of("manifest"), digest_of("content")};
    auto one = reel_target(1, 1000, digest_of("reel one"));
    auto two = reel_target(2, 2000, digest_of("reel two"));
    two.expected = types::Expected::of(1500, digest_of("old two"));
    two.replaces = types::Writer::NotTessal;
    two.consented = true;
    two.sidecar = "._MG2.WAV";
    types::TargetPlan settings;
    settings.target = slot::Target::settings();
    settings.expected = types::Expected::of(120, digest_of("old options"));
    settings.new_file = {2, digest_of("new options"), types::content::Bytes{"0a0a"}};
    settings.edits = {{"vsop", 3, "0", "1"}};
    plan.targets = {one, two, settings};
    plan.lines = {
        types::line::Add{one.target, 1000, one.new_file.sha256},
        types::line::Replace{two.target, digest_of("old two"), two.new_file.sha256, types::Writer::NotTessal, true},
        types::line::MacosRemoves{"._MG2.WAV", two.target},
        types::line::Replace{settings.target, digest_of("old options"), digest_of("new options"), std::nullopt, false},
        types::line::Untouched{"mg3.wav", digest_of("three"), types::Writer::Tessal},
        types::line::Untouched{"notes", std::nullopt, std::nullopt},
    };
    plan.space = {32768, 1u << 30, 65536, -512};
    return plan;
}

}  // namespace tessal_card::plan::testing
