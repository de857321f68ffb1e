/*
 * Decodes a card operation in two steps. `tag_member` finds the `op` value's index in
 * `operation_names`, and `Fields::object` requires exactly the members listed at that index of
 * `members_of`. `members` then reads them and builds the alternative by the same index.
 * `operation_names`, `members_of` and the switch must keep one order; the static_assert checks
 * only their lengths. The schema describes the same six operations for clients.
 */
#include "host/protocol/card/operation.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::card {

namespace kit = common::schema_kit;
namespace read = common::read;
using read::Fields;
using read::Read;
using read::Value;

namespace {

constexpr std::array<std::string_view, 1> volume_only = {"volume"};
constexpr std::array<std::string_view, 2> organize_members = {"volume", "reel"};
constexpr std::array<std::string_view, 1> job_only = {"job"};
constexpr std::array<std::string_view, 5> open_copy_members = {"volume", "slot", "name", "version", "at"};
constexpr std::array<std::string_view, 0> no_members = {};

// Indexed like `operation_names`: cancel and status share the job list, and `card.volumes` takes
// no member but the tag.
constexpr std::span<const std::string_view> members_of[] = {
    volume_only, organize_members, job_only, job_only, open_copy_members, no_members,
};
static_assert(std::size(members_of) == operation_names.size());

// Turns a text type's own read error into a failed Read, so each text rule stays with its type.
template <class T>
Read<T> checked_text(const Value& v) {
    auto t = T::read(v);
    if (!t) return read::fail(t.error());
    return std::move(*t);
}

// Reads an unsigned integer of at most 8 bits: 0 to 255 pass, and 256 or -1 are refused. The slot
// range 1 to 32 is not checked here.
Read<std::uint8_t> u8(const Value& v) {
    auto n = tessal_platform::json::read_unsigned(v, 8);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

// The case numbers follow `operation_names`: 2 is cancel and 3 is status, not the other way round.
// Index 5, `card.volumes`, falls to the default.
Read<Operation> members(std::size_t index, const Fields& f) {
    switch (index) {
    case 0: {
        TESSAL_READ(volume, f.with(0, checked_text<text::Digest>));
        return op::Contents{std::move(volume)};
    }
    case 1: {
        TESSAL_READ(volume, f.with(0, checked_text<text::Digest>));
        // The reel's slot is any u8 at this point; `start_job` narrows it to 1 to 32.
        TESSAL_READ(reel, f.with(1, contents::read_card_reel));
        return op::Organize{std::move(volume), std::move(reel)};
    }
    case 2: {
        // A u32 read: 4294967295 passes, while 4294967296, negatives, fractions and text fail.
        TESSAL_READ(job, f.u32(0));
        return op::ContentsCancel{job};
    }
    case 3: {
        TESSAL_READ(job, f.u32(0));
        return op::ContentsStatus{job};
    }
    case 4: {
        TESSAL_READ(volume, f.with(0, checked_text<text::Digest>));
        TESSAL_READ(slot, f.with(1, u8));
        TESSAL_READ(name, f.with(2, checked_text<text::Label>));
        TESSAL_READ(version, f.with(3, checked_text<text::Digest>));
        TESSAL_READ(at, f.with(4, reel::wire::read_revision_ref));
        return op::OpenCopy{std::move(volume), slot, std::move(name), std::move(version), at};
    }
    default: return op::Volumes{};
    }
}

}  // namespace

Read<Operation> read_operation(const Value& v) {
    TESSAL_READ(index, read::tag_member(v, "op", operation_names, "a map", "a card operation"));
    TESSAL_READ(f, Fields::object(v, "op", members_of[index]));
    // The index came from `operation_names`, which has as many entries as `members_of`, so the
    // lookup above stays in bounds.
    return members(index, f);
}

schema::Json operation_schema(schema::Generator& gen) {
    // Every volume member refers to the same Digest text schema and differs only in its
    // description.
    const auto volume = [&](std::string_view description) {
        return kit::named("volume", text::ref<text::Digest>(gen), description);
    };
    const auto job = kit::u32("job", "The job from `card.contents`.");
    return schema::one_of(
        {
            schema::variant("op", "card.contents", {volume("The volume key from `card.volumes`.")},
                            "Start observing the slot files and their exact versions on this card."),
            schema::variant("op", "card.organize",
                            {volume("The volume key from `card.volumes`."),
                             kit::named("reel", contents::card_reel_schema(gen),
                                        "The already observed slot, exact name and SHA-256.")},
                            "Verify and inspect one observed card reel for its Organize map."),
            schema::variant("op", "card.contents_cancel", {job}, "Cancel a live contents read."),
            schema::variant("op", "card.contents_status", {job}, "Follow a live contents read."),
            schema::variant(
                "op", "card.open_copy",
                {volume("The observed volume key from `card.volumes`."),
                 {"slot", schema::described(schema::Json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 1},
                                                         {"maximum", 32}},
                                            "The slot number from `card.contents_status`.")},
                 kit::named("name", text::ref<text::Label>(gen), "The exact slot filename from `card.contents_status`."),
                 kit::named("version", text::ref<text::Digest>(gen),
                            "The observed file version from `card.contents_status`."),
                 kit::named("at", reel::wire::revision_ref_schema(gen),
                            "The editor revision shown when the copy was requested.")},
                "Copy the selected card reel to verified local storage and open it as its own reel."),
            schema::variant("op", "card.volumes", {},
                            "List the FAT-family volumes that are mounted now, with what Tessal makes of each."),
        },
        "An operation of the `card` domain.");
}

}  // namespace tessal_host::protocol::card
