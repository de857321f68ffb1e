/*
 * Turns a captured card snapshot and a requested write into a WritePlan, or into a PlanError for
 * the first rule the request breaks. `compile` checks the revision digest, snapshot completeness
 * and card identity. It then builds one TargetPlan per reel that differs from what the root holds,
 * plus one for options.txt when the settings patch changes its bytes. Root lookups go through a
 * RootMap keyed by names with A-Z lowered, so names match whatever their ASCII case. Targets are
 * sorted, checked for slot gaps and space, then turned into lines: each target's add or replace
 * and sidecar removal, then an untouched line for every other manifest entry.
 */
#include "card/plan/compile.hpp"

#include "morphagene/settings/catalog.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessal_card::plan::compile {

namespace {

namespace patch = tessal_morphagene::options::patch;
using types::Expected;
using types::Line;
using types::Writer;

// Only ASCII A-Z are folded, so 'Q' becomes 'q', while bytes of multibyte UTF-8 sequences fall
// outside the range and pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// Names of different byte lengths never match; otherwise bytes compare one by one after folding,
// so "Options.TXT" equals "options.txt".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Uppercase A-F fails and an empty string passes, so callers check the length themselves.
bool is_lowercase_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A file counts as written by this host only if its hash is recorded under this very slot; the
// same hash under another slot, or a slot with no record, gives NotTessal.
Writer writer_of(const Written& written, Slot slot, const Sha256& sha256) {
    auto at = written.find(slot);
    return at != written.end() && at->second.contains(sha256) ? Writer::Tessal : Writer::NotTessal;
}

// Visitor for PlanError::text with one overload per alternative; std::visit fails to compile if an
// alternative has no overload here.
struct TextOf {
    std::string operator()(const error::SnapshotIncomplete&) const {
        return "the snapshot is not complete, so it cannot support a plan";
    }
    std::string operator()(const error::OtherCard&) const { return "the snapshot is of another card"; }
    std::string operator()(const error::TwoReels& e) const { return fmt::format("two reels for {}", e.slot.text()); }
    std::string operator()(const error::EmptyReel& e) const {
        return fmt::format("the reel for {} has no bytes", e.slot.text());
    }
    std::string operator()(const error::RelativeReelPath& e) const {
        return fmt::format("the reel for {} is not an absolute path", e.slot.text());
    }
    std::string operator()(const error::NotAFile& e) const { return fmt::format("{} on the card is not a file", e.path); }
    std::string operator()(const error::NoOptionsFile&) const { return "the card has no options.txt to patch"; }
    std::string operator()(const error::OptionsMismatch&) const {
        return "the settings bytes are not the snapshot's options.txt";
    }
    std::string operator()(const error::Settings& e) const { return fmt::format("settings: {}", e.refusal.text()); }
    std::string operator()(const error::Gap& e) const {
        return fmt::format("the card would have no reel in {}, and the module renumbers a card with a gap",
                           e.slot.text());
    }
    std::string operator()(const error::NoSpace& e) const {
        return fmt::format("the write needs {} bytes free at its peak and the card has {}", e.needed, e.free);
    }
    std::string operator()(const error::NoClusterSize&) const { return "the card reported no cluster size"; }
    std::string operator()(const error::NothingToWrite&) const { return "the plan writes nothing"; }
    std::string operator()(const error::BadRevisionDigest&) const {
        return "the card set's revision digest is not 64 lowercase hex digits";
    }
};

// Target lines come first, in target order, then one line per manifest entry in manifest order.
// Root entries whose name matches a target's file name, ignoring case, are skipped because the
// target's own line covers that path. Entries inside folders are never skipped.
std::vector<Line> lines_of(const Manifest& manifest, std::span<const TargetPlan> targets, const Written& written) {
    std::vector<Line> lines;
    for (const auto& target : targets) {
        auto own = target_lines(target);
        std::move(own.begin(), own.end(), std::back_inserter(lines));
    }
    std::vector<std::string> target_names;
    for (const auto& target : targets) target_names.push_back(target.target.file_name());
    for (const auto& entry : manifest.entries) {
        const std::string& path = tessal_store::snapshots::manifest::path_of(entry);
        const bool at_root = path.find('/') == std::string::npos;
        if (at_root && std::any_of(target_names.begin(), target_names.end(),
                                   [&](const std::string& name) { return equal_ignoring_case(path, name); }))
            continue;
        // Non-file entries keep both hash and writer empty, and a file gets a writer only when its
        // root name parses as a slot.
        types::line::Untouched untouched{path, std::nullopt, std::nullopt};
        if (const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(&entry)) {
            untouched.sha256 = file->sha256;
            if (auto slot = slot_at_root(path)) untouched.writer = writer_of(written, *slot, file->sha256);
        }
        lines.emplace_back(std::move(untouched));
    }
    return lines;
}

}  // namespace

std::string PlanError::text() const { return std::visit(TextOf{}, value); }

// Entries under any folder are left out. With insert_or_assign the later entry wins, so "1.WAV"
// then "1.wav" leave key "1.wav" pointing at the second. The map holds pointers into `entries`, so
// it must not outlive that storage.
RootMap root_entries(std::span<const Entry> entries) {
    RootMap root;
    for (const auto& entry : entries) {
        const std::string& path = tessal_store::snapshots::manifest::path_of(entry);
        if (path.find('/') != std::string::npos) continue;
        root.insert_or_assign(lowered(path), &entry);
    }
    return root;
}

// The key is lowered like RootMap's keys; the NotAFile error carries the entry's recorded path,
// not the requested name.
std::expected<Expected, PlanError> expected_at(const RootMap& root, std::string_view name) {
    auto at = root.find(lowered(name));
    if (at == root.end()) return Expected::absent();
    if (const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(at->second))
        return Expected::of(file->size, file->sha256);
    return std::unexpected(PlanError{error::NotAFile{tessal_store::snapshots::manifest::path_of(*at->second)}});
}

// Only File-kind clutter counts, and the returned path keeps the card's own spelling for the later
// removal line.
std::optional<std::string> sidecar_at(std::span<const ClutterEntry> clutter, std::string_view name) {
    const std::string sidecar = "._" + std::string(name);
    for (const auto& entry : clutter)
        if (entry.kind == tessal_store::snapshots::ClutterKind::File && equal_ignoring_case(entry.path, sidecar))
            return entry.path;
    return std::nullopt;
}

// Any path with a slash is refused before Slot parsing.
std::optional<Slot> slot_at_root(std::string_view path) {
    if (path.find('/') != std::string_view::npos) return std::nullopt;
    return Slot::of_file_name(path);
}

// With no changes, no target is made and options.txt is not consulted. A missing or non-file
// options.txt fails before the byte check. The captured bytes must hash to the manifest's hash, so
// the patch applies to exactly the file the snapshot recorded. A patch that leaves the bytes
// unchanged yields no target rather than an error.
std::expected<std::optional<TargetPlan>, PlanError> settings_target(
    const CardView& card, const RootMap& root, const std::vector<patch::Change>& changes) {
    if (changes.empty()) return std::optional<TargetPlan>{};
    constexpr std::string_view options = "options.txt";
    auto expected = expected_at(root, options);
    if (!expected) return std::unexpected(expected.error());
    if (!expected->present) return std::unexpected(PlanError{error::NoOptionsFile{}});
    if (!card.options_bytes || Sha256::of(*card.options_bytes) != expected->present->sha256)
        return std::unexpected(PlanError{error::OptionsMismatch{}});
    const std::string& bytes = *card.options_bytes;
    const auto pin = tessal_morphagene::options::digest::Sha256Digest::of(bytes);
    auto patched = patch::apply(bytes, pin, changes, tessal_morphagene::settings::catalog::MG204);
    if (!patched) return std::unexpected(PlanError{error::Settings{patched.error()}});
    if (patched->bytes == bytes) return std::optional<TargetPlan>{};
    TargetPlan target;
    target.target = Target::settings();
    target.expected = *expected;
    // New content travels as lowercase hex of the patched bytes, which from_hex turns back into
    // the bytes.
    target.new_file = {patched->bytes.size(), Sha256::of(patched->bytes), types::content::Bytes{to_hex(patched->bytes)}};
    for (const auto& edit : patched->edits)
        target.edits.push_back({edit.key, edit.line, tessal_platform::utf8::lossy(edit.before), edit.after});
    // The settings target is never consented here, whereas reels take consent from the intent;
    // `replaces` keeps its default.
    target.consented = false;
    target.sidecar = sidecar_at(card.manifest.clutter, options);
    return std::optional<TargetPlan>{std::move(target)};
}

// A present file gives Replace, with old and new hashes, writer attribution and consent; otherwise
// Add, with the new size and hash.
std::vector<Line> target_lines(const TargetPlan& target) {
    std::vector<Line> lines;
    if (target.expected.present)
        lines.emplace_back(types::line::Replace{target.target, target.expected.present->sha256,
                                                target.new_file.sha256, target.replaces, target.consented});
    else
        lines.emplace_back(types::line::Add{target.target, target.new_file.size, target.new_file.sha256});
    if (target.sidecar) lines.emplace_back(types::line::MacosRemoves{*target.sidecar, target.target});
    return lines;
}

// Each byte gives two digits, high nibble first, so 0xA7 becomes "a7"; iterating as unsigned char
// keeps both indices in 0..15.
std::string to_hex(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    return out;
}

// An odd length or any character outside 0-9a-f gives nullopt, so "A7" is refused while "a7" gives
// the single byte 0xA7. Empty text gives an empty string.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0 || !is_lowercase_hex(text)) return std::nullopt;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<char>(value(text[i]) << 4 | value(text[i + 1])));
    return out;
}

// Checks run in a fixed order and the first failure returns: digest, snapshot, card identity,
// cluster size, each reel, settings, nothing to write, gaps, space.
std::expected<types::WritePlan, PlanError> compile(const CardView& card, const Intent& intent,
                                                   const Written& written) {
    const Manifest& manifest = card.manifest;
    if (intent.card_set.digest.size() != 64 || !is_lowercase_hex(intent.card_set.digest))
        return std::unexpected(PlanError{error::BadRevisionDigest{}});
    // The snapshot must be Complete with a recorded content digest equal to the card's current
    // one; failing any part gives SnapshotIncomplete.
    if (!std::holds_alternative<tessal_store::snapshots::manifest::Complete>(manifest.completion) ||
        !manifest.content_digest || *manifest.content_digest != card.content_digest)
        return std::unexpected(PlanError{error::SnapshotIncomplete{}});
    if (manifest.volume.uuid != card.volume_uuid || manifest.volume.media_bytes != card.media_bytes)
        return std::unexpected(PlanError{error::OtherCard{}});
    if (card.cluster_bytes == 0) return std::unexpected(PlanError{error::NoClusterSize{}});

    const RootMap root = root_entries(manifest.entries);
    std::vector<TargetPlan> targets;
    std::set<Slot> seen;
    // Reels go in intent order, and a repeated slot fails at its second occurrence. Size and path
    // are checked before the root lookup.
    for (const auto& reel : intent.reels) {
        if (!seen.insert(reel.slot).second) return std::unexpected(PlanError{error::TwoReels{reel.slot}});
        if (reel.size == 0) return std::unexpected(PlanError{error::EmptyReel{reel.slot}});
        if (!reel.path.starts_with('/')) return std::unexpected(PlanError{error::RelativeReelPath{reel.slot}});
        const std::string name = reel.slot.file_name();
        auto expected = expected_at(root, name);
        if (!expected) return std::unexpected(expected.error());
        // A reel whose size and hash match the present file makes no target. If every reel matches
        // and the settings change nothing, the result is NothingToWrite.
        if (expected->present && expected->present->size == reel.size && expected->present->sha256 == reel.sha256)
            continue;
        TargetPlan target;
        target.target = Target::reel(reel.slot);
        target.expected = *expected;
        target.new_file = {reel.size, reel.sha256, types::content::File{reel.path}};
        target.reel = reel.reel;
        // Writer attribution is recorded only when a file is being replaced.
        if (expected->present) target.replaces = writer_of(written, reel.slot, expected->present->sha256);
        target.consented = intent.consent.contains(reel.slot);
        target.sidecar = sidecar_at(manifest.clutter, name);
        targets.push_back(std::move(target));
    }
    auto settings = settings_target(card, root, intent.settings);
    if (!settings) return std::unexpected(settings.error());
    if (*settings) targets.push_back(std::move(**settings));
    // Sorting by Target makes lines and space estimates follow target order rather than intent
    // order; stable_sort keeps insertion order among equal targets.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const TargetPlan& a, const TargetPlan& b) { return a.target < b.target; });
    if (targets.empty()) return std::unexpected(PlanError{error::NothingToWrite{}});
    if (auto contiguous = check_contiguous(root, targets); !contiguous)
        return std::unexpected(contiguous.error());
    auto space = estimate(card.free_bytes, card.cluster_bytes, targets);
    if (!space) return std::unexpected(space.error());

    types::WritePlan plan;
    plan.card_set = intent.card_set;
    plan.volume = {card.volume_uuid, card.media_bytes};
    plan.snapshot = {card.snapshot_id, card.content_digest};
    // lines_of must run before `targets` is moved into the plan, or it would read a moved-from
    // vector.
    plan.lines = lines_of(manifest, targets, written);
    plan.targets = std::move(targets);
    plan.space = *space;
    return plan;
}

}  // namespace tessal_card::plan::compile
