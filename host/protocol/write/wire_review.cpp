/*
 * Turns a compiled write plan and its preparation into the review a window shows before the plan's
 * lines, and writes that review, its parts and the agreement outcome as JSON with matching
 * schemas. `review` gathers per-target facts, settings edits, line counts, space in KiB and
 * unconsented slots, passing each text through a Token, Digest or Detail maker. `token_of` and the
 * lossy and saturating helpers keep an odd text or a huge number from failing the review. Each
 * `write` emits members in a fixed order under the names its schema function declares through
 * `Generator::ref`.
 */
#include "host/protocol/write/wire_review.hpp"

#include "card/plan/slot.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <array>
#include <limits>

namespace tessal_host::protocol::write::wire {

namespace kit = common::schema_kit;
namespace types = tessal_card::plan::types;
using tessal_card::plan::slot::Target;
using tessal_reel::Overload;

// --- Writer ---

std::string_view name(Writer writer) {
    // The name is picked by the enum's value, so these strings line up only while tessal,
    // not_tessal and unsaid are 0, 1 and 2.
    static constexpr std::array<std::string_view, 3> names = {"tessal", "not_tessal", "unsaid"};
    return names[static_cast<std::size_t>(writer)];
}

// No recorded writer gives unsaid; any recorded writer other than Tessal gives not_tessal.
Writer writer_of(const std::optional<types::Writer>& plan_writer) {
    if (!plan_writer) return Writer::unsaid;
    return *plan_writer == types::Writer::Tessal ? Writer::tessal : Writer::not_tessal;
}

// The three words must be the strings `name` returns.
Json writer_schema(Generator& gen) {
    return gen.ref("Writer", [](Generator&) {
        return schema::one_of(
            {
                kit::word("tessal", "Tessal wrote these bytes to this slot of this card and read them back."),
                kit::word("not_tessal", "Tessal did not: the module, the owner or another program did."),
                kit::word("unsaid", "Not said: the settings file, or a file that is not a slot file."),
            },
            "Who wrote the file a line names.");
    });
}

// --- Making the review ---

text::Digest digest_of(const Sha256& sha256) { return *text::Digest::make(sha256.to_hex()); }

// Dereferences `Token::make` unchecked, so every target's file name must be a valid Token.
text::Token file_of(Target target) { return *text::Token::make(target.file_name()); }

namespace {

// A text that should be a `Token` (a card set's 32 hexadecimal digits). Were
// it not, its other characters show as "_" rather than the review failing.
text::Token token_of(std::string_view text) {
    // A text that is already a valid Token is kept whole.
    if (auto t = text::Token::make(std::string(text))) return std::move(*t);
    std::string out;
    // Otherwise only the first 64 bytes are kept, and each byte the Token check rejects on its own
    // becomes '_'.
    for (char c : text.substr(0, 64)) out.push_back(text::Token::valid(std::string_view(&c, 1)) ? c : '_');
    // An empty text yields "_" rather than an empty Token.
    if (out.empty()) out = "_";
    return *text::Token::make(std::move(out));
}

// Saturates at the int32 limits instead of wrapping, so -3,000,000,000 becomes -2,147,483,648.
constexpr std::int32_t clamp32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// One more, held at 4,294,967,295.
void count_one(std::uint32_t& n) {
    // Stays at the maximum rather than wrapping to 0.
    if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

}  // namespace

// Walks every target's edits in plan order and returns as soon as `most_settings` changes are
// held. An edit whose key is not a valid Token is skipped and does not count toward that limit.
std::vector<SettingsChange> settings_changes(const WritePlan& plan) {
    std::vector<SettingsChange> out;
    for (const auto& target : plan.targets)
        for (const auto& edit : target.edits) {
            if (out.size() == PlanReview::most_settings) return out;
            auto key = text::Token::make(edit.key);
            if (!key) continue;
            out.push_back({std::move(*key), cap32(edit.line), text::Detail::lossy(edit.old_value),
                           text::Detail::lossy(edit.new_value)});
        }
    return out;
}

// Each kind's counter saturates on its own. `lines` is the plan's full size, so it equals the sum
// of the four counters unless one saturated.
Counts counts(const WritePlan& plan) {
    Counts c;
    for (const auto& line : plan.lines) {
        std::visit(Overload{
                       [&](const types::line::Add&) { count_one(c.adds); },
                       [&](const types::line::Replace&) { count_one(c.replaces); },
                       [&](const types::line::Untouched&) { count_one(c.untouched); },
                       [&](const types::line::MacosRemoves&) { count_one(c.macos_removes); },
                   },
                   line);
    }
    c.lines = cap32(plan.lines.size());
    return c;
}

Space space(const types::SpaceEstimate& e) {
    // Peak rounds up to whole KiB: 1 byte gives 1, 1024 gives 1, and 1025 gives 2. Free space
    // rounds down, and the final change divides toward zero before clamping, so -1500 bytes gives
    // -1.
    const std::uint64_t peak_kib = e.peak_bytes / 1024 + (e.peak_bytes % 1024 != 0 ? 1 : 0);
    return {cap32(e.cluster_bytes), cap32(e.free_bytes / 1024), cap32(peak_kib), clamp32(e.final_change / 1024)};
}

// Assembles the review from the plan's targets, lines, settings edits and space. The binding falls
// back rather than failing: `token_of` for the set, and the hex of a default Sha256 when the
// card-set digest is not a valid Digest.
PlanReview review(const WritePlan& plan, const Sha256& id, const Prepared& prepared) {
    std::vector<TargetReview> targets;
    targets.reserve(plan.targets.size());
    for (const auto& t : plan.targets)
        targets.push_back({file_of(t.target), t.expected.present.has_value(), cap32(t.new_file.size),
                           writer_of(t.replaces), t.consented});
    std::vector<std::uint8_t> unconsented;
    // Only unconsented targets that have a slot add their slot number; other targets are left out
    // of the list.
    for (auto target : plan.unconsented())
        if (auto slot = target.slot()) unconsented.push_back(slot->number());
    return PlanReview{
        digest_of(id),
        prepared.card,
        prepared.volume,
        prepared.reel,
        prepared.slot.number(),
        file_of(Target::reel(prepared.slot)),
        digest_of(plan.snapshot.manifest),
        Binding{token_of(plan.card_set.card_set), cap32(plan.card_set.revision),
                text::Digest::make(plan.card_set.digest).value_or(digest_of(Sha256{}))},
        std::move(targets),
        settings_changes(plan),
        counts(plan),
        space(plan.space),
        std::move(unconsented),
        cap32(prepared.unread_records),
    };
}

// --- Writing the review ---

namespace {

// The member names and order follow `target_review_schema`.
void write(JsonWriter& w, const TargetReview& t) {
    w.begin_object();
    w.member_string("file", t.file.str());
    w.member_bool("replaces", t.replaces);
    w.member("bytes", t.bytes);
    w.member_string("writer", name(t.writer));
    w.member_bool("consented", t.consented);
    w.end_object();
}

// The member names and order follow `settings_change_schema`.
void write(JsonWriter& w, const SettingsChange& c) {
    w.begin_object();
    w.member_string("key", c.key.str());
    w.member("line", c.line);
    w.member_string("old", c.old_value.str());
    w.member_string("new", c.new_value.str());
    w.end_object();
}

// Writes `member` as a key followed by an array, each item through the `write` overload for T.
template <class T>
void write_list(JsonWriter& w, std::string_view member, const std::vector<T>& items) {
    w.key(member);
    w.begin_array();
    for (const auto& item : items) write(w, item);
    w.end_array();
}

}  // namespace

// The members come in the order `plan_review_schema` lists them. The `reel` value is written by
// the reel wire writer, and the binding, counts and space are written inline as nested objects.
void write(JsonWriter& w, const PlanReview& r) {
    w.begin_object();
    w.member_string("plan", r.plan.str());
    w.member_string("card", r.card.str());
    w.member_string("volume", r.volume.str());
    w.key("reel");
    reel::wire::write(w, r.reel);
    w.member("slot", r.slot);
    w.member_string("slot_file", r.slot_file.str());
    w.member_string("snapshot", r.snapshot.str());
    w.key("binding");
    w.begin_object();
    w.member_string("set", r.binding.set.str());
    w.member("revision", r.binding.revision);
    w.member_string("digest", r.binding.digest.str());
    w.end_object();
    write_list(w, "targets", r.targets);
    write_list(w, "settings", r.settings);
    w.key("counts");
    w.begin_object();
    w.member("adds", r.counts.adds);
    w.member("replaces", r.counts.replaces);
    w.member("untouched", r.counts.untouched);
    w.member("macos_removes", r.counts.macos_removes);
    w.member("lines", r.counts.lines);
    w.end_object();
    w.key("space");
    w.begin_object();
    w.member("cluster_bytes", r.space.cluster_bytes);
    w.member("free_kib", r.space.free_kib);
    w.member("peak_kib", r.space.peak_kib);
    w.member_signed("final_change_kib", r.space.final_change_kib);
    w.end_object();
    w.key("unconsented");
    // The unconsented slot numbers go out as a bare array of numbers after their key.
    w.numbers(std::span<const std::uint8_t>(r.unconsented));
    w.member("unread_records", r.unread_records);
    w.end_object();
}

namespace {

// Describes the object that the TargetReview `write` emits.
Json target_review_schema(Generator& gen) {
    return gen.ref("TargetReview", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("file", text::ref<text::Token>(g), "`mg1.wav` \u2026 `mgw.wav` or `options.txt`."),
                kit::flag("replaces", "Whether it replaces a file (false: it adds one)."),
                kit::u32("bytes", "The new file's size."),
                kit::named("writer", writer_schema(g), "Who wrote the file it replaces."),
                kit::flag("consented", "Whether replacing a file Tessal did not write was agreed to."),
            }),
            "One file the plan publishes.");
    });
}

// Describes the object that the SettingsChange `write` emits; `line` counts from 1.
Json settings_change_schema(Generator& gen) {
    return gen.ref("SettingsChange", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("key", text::ref<text::Token>(g), "The technical key."),
                kit::u32("line", "Its line, from 1."),
                kit::named("old", text::ref<text::Detail>(g), "The value text that was there."),
                kit::named("new", text::ref<text::Detail>(g), "The value text written."),
            }),
            "One settings value the plan changes in the card's own `options.txt`.");
    });
}

// Describes the nested `binding` object written inside the review.
Json binding_schema(Generator& gen) {
    return gen.ref("Binding", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("set", text::ref<text::Token>(g), "The set's id, 32 hexadecimal digits."),
                kit::u32("revision", "The revision number."),
                kit::named("digest", text::ref<text::Digest>(g), "The revision's digest."),
            }),
            "The card-set revision a plan is bound to (ADR 0017 \u00a72, ADR 0025 \u00a71).");
    });
}

// Describes the nested `counts` object; `lines` covers every line, not just the four kinds.
Json counts_schema(Generator& gen) {
    return gen.ref("Counts", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("adds", "Files added."),
                kit::u32("replaces", "Files replaced."),
                kit::u32("untouched", "Files and folders left alone."),
                kit::u32("macos_removes", "`._` files macOS deletes when Tessal publishes a target."),
                kit::u32("lines", "Every line."),
            }),
            "How many review lines of each kind a plan has.");
    });
}

// Describes the nested `space` object, whose rounding follows `space` above.
Json space_schema(Generator& gen) {
    return gen.ref("Space", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("cluster_bytes", "The card's cluster size in bytes."),
                kit::u32("free_kib", "KiB free when the plan was made, rounded down."),
                kit::u32("peak_kib", "The most extra room the write takes at any moment, in KiB rounded up."),
                kit::i32("final_change_kib", "How much fuller the card is afterwards, in KiB (negative: emptier)."),
            }),
            "The room the write needs, in whole clusters (W1's estimate).");
    });
}

}  // namespace

// Lists the review's members in the order `write` emits them.
Json plan_review_schema(Generator& gen) {
    return gen.ref("PlanReview", [](Generator& g) {
        const auto digest = [&](std::string name, std::string_view description) {
            return kit::named(std::move(name), text::ref<text::Digest>(g), description);
        };
        return schema::described(
            schema::object({
                digest("plan", "The plan's id."),
                kit::named("card", text::ref<text::Detail>(g), "The card's label."),
                digest("volume", "The volume key it was prepared for."),
                kit::named("reel", reel::wire::revision_ref_schema(g), "The reel revision it writes."),
                kit::named("slot", kit::unsigned8(), "The slot it writes the reel to."),
                kit::named("slot_file", text::ref<text::Token>(g),
                           "That slot's file name (`mg1.wav` \u2026 `mgw.wav`), whether or not the plan writes it: "
                           "a slot\n"
                           "that already holds the revision's bytes is no target, and the review says so."),
                digest("snapshot", "The snapshot it was compiled from."),
                kit::named("binding", binding_schema(g), "The card-set revision it binds."),
                kit::named("targets", kit::array(target_review_schema(g), PlanReview::most_targets),
                           "The files it publishes, reels by slot then `options.txt`."),
                kit::named("settings", kit::array(settings_change_schema(g), PlanReview::most_settings),
                           "The settings values it changes."),
                kit::named("counts", counts_schema(g),
                           "How many lines add, replace, leave untouched, and say macOS removes, and all of them."),
                kit::named("space", space_schema(g), "The room it needs."),
                kit::named("unconsented", kit::array(kit::unsigned8(), PlanReview::most_unconsented),
                           "Slots it would replace without the musician's agreement: publishing refuses while any."),
                kit::u32("unread_records",
                         "Write records Tessal could not read when it named who wrote each file (a newer Tessal's, "
                         "or\n"
                         "damaged ones, of any card): a file Tessal wrote may then say `not_tessal` (UP F2)."),
            }),
            "A plan as the window reviews it, before its lines.");
    });
}

// --- Agreed ---

void write(JsonWriter& w, const Agreed& agreed) {
    // Writes the `outcome` tag first, then either the full review under `review` or the refusal
    // under `reason`.
    w.begin_object();
    std::visit(Overload{
                   [&](const agreed::Planned& p) {
                       w.member_string("outcome", "planned");
                       w.key("review");
                       write(w, p.review);
                   },
                   [&](const agreed::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, r.reason);
                   },
               },
               agreed);
    w.end_object();
}

// Variants tagged by `outcome`, matching the two alternatives `write` emits.
Json agreed_schema(Generator& gen) {
    return gen.ref("Agreed", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "planned", {kit::named("review", plan_review_schema(g), "Its review.")},
                                "The plan with the agreement: a new id."),
                schema::variant("outcome", "refused", {kit::named("reason", write_refusal_schema(g), "Why.")},
                                "Refused."),
            },
            "Whether the musician's agreement made a new plan.");
    });
}

}  // namespace tessal_host::protocol::write::wire
