// The `return` domain's requests: the strict reader and the published schema.
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/returns/wire.hpp"

namespace tessal_host::protocol::returns::wire {

namespace kit = common::schema_kit;
namespace read = common::read;
namespace json = tessal_platform::json;
using read::Fields;

namespace {

// Member names per request shape; a Fields index such as `f.with(2, ...)` refers to a position in
// one of these lists.
constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 1> volume_members = {"volume"};
constexpr std::array<std::string_view, 1> job_members = {"job"};
constexpr std::array<std::string_view, 3> compare_members = {"before", "after", "first"};
constexpr std::array<std::string_view, 3> row_members = {"before", "after", "index"};
constexpr std::array<std::string_view, 3> extract_members = {"before", "after", "slot"};
constexpr std::array<std::string_view, 5> import_members = {"before", "after", "slot", "at", "how"};
constexpr std::array<std::string_view, 1> reference_members = {"snapshot"};

// One entry per name in `operation_names`, in the same order; the three job requests share a
// single list.
constexpr std::span<const std::string_view> members_of[] = {
    volume_members, job_members,    job_members,    no_members,  compare_members,
    row_members,    extract_members, import_members, job_members, reference_members,
};
// Catches a missing or extra entry, though not two entries swapped.
static_assert(std::size(members_of) == operation_names.size());

// Position 0 is revision and 1 is source, matching the enum, so a tag index casts straight to
// ReturnImportHow.
constexpr std::array<std::string_view, 2> how_names = {"revision", "source"};

// Turns `Digest::read`'s error into a Read failure, so it can be handed to `f.with` like the other
// readers.
Read<text::Digest> digest(const Value& v) {
    auto d = text::Digest::read(v);
    if (!d) return read::fail(d.error());
    return std::move(*d);
}

// Accepts only values the JSON library holds as unsigned integers up to 255: 256 fails naming the
// integer, and a negative or fractional number fails on its type.
Read<std::uint8_t> u8(const Value& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= 255) return static_cast<std::uint8_t>(n);
        return read::fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
    }
    return read::fail("invalid type: " + json::describe(v) + ", expected u8");
}

}  // namespace

// Three spellings are accepted: "source"; 1; or {"source": null} or {"source": {}}. A value such
// as 2, or {"source": 1}, is refused.
Read<ReturnImportHow> read_how(const Value& v) {
    if (v.is_string()) {
        TESSAL_READ(i, read::tag_text(v, how_names, "ReturnImportHow"));
        return static_cast<ReturnImportHow>(i);
    }
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > 1) return read::fail("invalid value: integer `" + std::to_string(n) + "`, expected variant index 0 <= i < 2");
        return static_cast<ReturnImportHow>(n);
    }
    if (v.is_object()) {
        // An object with no members or with several is refused before any key is looked at.
        if (v.size() != 1) return read::fail("invalid value: map, expected map with a single key");
        const auto member = v.begin();
        const Value& inner = member.value();
        // The key is checked as a tag name before its value is checked as a unit.
        TESSAL_READ(i, read::tag_text(Value(member.key()), how_names, "ReturnImportHow"));
        if (!inner.is_null() && !(inner.is_object() && inner.empty()))
            return read::fail("invalid type: " + json::describe(inner) + ", expected unit variant");
        return static_cast<ReturnImportHow>(i);
    }
    return read::fail("invalid type: " + json::describe(v) + ", expected enum ReturnImportHow");
}

// The tag is read first because it picks which member list `Fields::object` then holds the object
// to.
Read<Operation> read_operation(const Value& v) {
    TESSAL_READ(index,
                read::tag_member(v, "op", operation_names, "internally tagged enum Operation", "variant identifier"));
    TESSAL_READ(f, Fields::object(v, "op", members_of[index]));
    // The case numbers are indices into `operation_names`.
    switch (index) {
    case 0: {
        TESSAL_READ(volume, f.with(0, digest));
        return op::Capture{std::move(volume)};
    }
    case 1: {
        TESSAL_READ(job, f.u32(0));
        return op::CaptureStatus{job};
    }
    case 2: {
        TESSAL_READ(job, f.u32(0));
        return op::CaptureCancel{job};
    }
    case 3: return op::Snapshots{};
    // Compare and row share a shape; the third member is `first` for compare and `index` for row.
    case 4:
    case 5: {
        TESSAL_READ(before, f.with(0, digest));
        TESSAL_READ(after, f.with(1, digest));
        TESSAL_READ(n, f.u32(2));
        if (index == 4) return op::Compare{std::move(before), std::move(after), n};
        return op::Row{std::move(before), std::move(after), n};
    }
    case 6:
    // Extract and import share their first three members; only import goes on to read `at` and
    // `how` from positions 3 and 4.
    case 7: {
        TESSAL_READ(before, f.with(0, digest));
        TESSAL_READ(after, f.with(1, digest));
        TESSAL_READ(slot, f.with(2, u8));
        if (index == 6) return op::Extract{std::move(before), std::move(after), slot};
        TESSAL_READ(at, f.with(3, reel::wire::read_revision_ref));
        TESSAL_READ(how, f.with(4, read_how));
        return op::Import{std::move(before), std::move(after), slot, at, how};
    }
    case 8: {
        TESSAL_READ(job, f.u32(0));
        return op::ImportStatus{job};
    }
    // Index 9, `return.reference`, the last name in the table.
    default: {
        TESSAL_READ(snapshot, f.with(0, digest));
        return op::Reference{std::move(snapshot)};
    }
    }
}

namespace {

// Registers the shape once under the name ReturnImportHow and refers to it by name; only the two
// words are published, not the number or object spellings `read_how` also accepts.
Json how_schema(Generator& gen) {
    return gen.ref("ReturnImportHow", [](Generator&) {
        return schema::one_of(
            {
                kit::word("revision",
                          "As the reel's next revision: every splice of the reel replaced by the returned splices.\n"
                          "One undo restores the reel as it was."),
                kit::word("source", "As a new source whose splices follow the reel's own: nothing of the reel is replaced."),
            },
            "How a returned reel joins the reel in the Reel workspace (ADR 0018 \u00a75).");
    });
}

// An unsigned 8-bit value narrowed to 1–32 in the published schema.
Json slot_schema() {
    Json s = kit::unsigned8();
    s["minimum"] = 1;
    s["maximum"] = 32;
    return s;
}

}  // namespace

// One variant per operation, in the order of `operation_names`, with each variant's members
// matching its `members_of` list.
Json operation_schema(Generator& gen) {
    // Shared builders, so every digest member and every job member is described the same way
    // throughout.
    const auto digest_member = [&](std::string name, std::string_view description) {
        return kit::named(std::move(name), text::ref<text::Digest>(gen), description);
    };
    const auto job_member = [](std::string_view description) { return kit::u32("job", description); };
    const auto before = [&](std::string_view d) { return digest_member("before", d); };
    const auto after = [&](std::string_view d) { return digest_member("after", d); };
    return schema::one_of(
        {
            schema::variant("op", "return.capture",
                            {digest_member("volume", "The volume's key from `card.volumes`.")},
                            "Start taking a snapshot of the mounted card with this volume key, before anything else\n"
                            "touches it. The capture runs on a worker; this answers at once with its job."),
            schema::variant("op", "return.status", {job_member("The job `return.capture` answered with.")},
                            "How a capture job is going."),
            schema::variant("op", "return.capture_cancel", {job_member("The job `return.capture` answered with.")},
                            "Ask a capture job to stop. It stops at its next safe point and saves no snapshot: its\n"
                            "state then reads `cancelled`. Refused (`cancelled: false`) once the job has ended."),
            schema::variant("op", "return.snapshots", {}, "List the stored snapshots, newest first."),
            schema::variant("op", "return.compare",
                            {before("The card as Tessal knew it."), after("The card as it came home."),
                             kit::u32("first", "The index of the first row to return; pages hold at most 256 rows.")},
                            "Compare an earlier snapshot of a card with a later one: one page of rows."),
            schema::variant("op", "return.row",
                            {before("The card as Tessal knew it."), after("The card as it came home."),
                             kit::u32("index", "The row's index.")},
                            "One row's splices and boundaries, by its index in the comparison of `before` and `after`."),
            schema::variant("op", "return.extract",
                            {before("The earlier snapshot, which lends splice names."),
                             after("The later snapshot, which holds the reel."),
                             kit::named("slot", slot_schema(), "The slot, 1\u201332.")},
                            "Extract the splices of the reel in `slot` of the later snapshot to named WAV files."),
            schema::variant(
                "op", "return.import",
                {before("The earlier snapshot, which lends splice names."),
                 after("The later snapshot, which holds the reel."), kit::named("slot", slot_schema(), "The slot, 1\u201332."),
                 kit::named("at", reel::wire::revision_ref_schema(gen), "The reel session's revision the window shows."),
                 kit::named("how", how_schema(gen), "Replace the reel, or add the return as a new source.")},
                "Start importing the reel in `slot` of the later snapshot into the reel session, as one\n"
                "undoable gesture on the revision `at` (refused `stale_revision` when it is not the\n"
                "session's). The import is a job of the reel session (ADR 0016 \u00a79); `return.import_status`\n"
                "follows it."),
            schema::variant("op", "return.import_status", {job_member("The job `return.import` answered with.")},
                            "How a return import job is going."),
            schema::variant("op", "return.reference",
                            {digest_member("snapshot", "The snapshot's id from `return.snapshots`.")},
                            "The slot files of one stored snapshot, for the card reference (OR1). Reads the store,\n"
                            "never a card."),
        },
        "An operation of the `return` domain.");
}

}  // namespace tessal_host::protocol::returns::wire
