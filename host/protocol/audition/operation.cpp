/*
 * Decodes an `audition` request into the Operation variant and builds the JSON schema for the same
 * requests. read_operation first finds the position of the `op` tag in operation_names, then
 * checks the object's members against the list members_of holds at that position. It then reads
 * each member, by its place in that list, into the matching op struct. operation_schema describes
 * the same seven shapes for the published contract, so a member added on one side must also be
 * added on the other and in members_of.
 */
#include "host/protocol/audition/operation.hpp"

#include "host/protocol/common/schema_kit.hpp"

#include <span>

namespace tessal_host::protocol::audition {

namespace kit = common::schema_kit;
namespace read = common::read;
namespace json = tessal_platform::json;
using read::Fields;
using read::Read;
using read::Value;

namespace {

// Each list gives one operation's member names in the order the reader fetches them: in case 0,
// f.u32(0) reads `reel` and f.with(2, …) reads `plan_digest`.
constexpr std::array<std::string_view, 3> open_members = {"reel", "revision", "plan_digest"};
constexpr std::array<std::string_view, 2> splice_members = {"at", "splice"};
constexpr std::array<std::string_view, 4> return_members = {"before", "after", "index", "side"};
constexpr std::array<std::string_view, 1> session_members = {"session"};
constexpr std::array<std::string_view, 0> no_members = {};
// Indexed by the position of the `op` tag in operation_names, so its rows follow that order.
// Status and close share the one-member list, and reset and usage accept no member besides `op`.
constexpr std::span<const std::string_view> members_of[] = {
    open_members, splice_members, return_members, session_members, session_members, no_members, no_members,
};
// Only the row count is checked; a row moved out of order still compiles.
static_assert(std::size(members_of) == operation_names.size());

// Adapts text::Digest::read to the Read form that Fields::with expects, passing its error on
// through read::fail.
Read<text::Digest> digest(const Value& v) {
    auto d = text::Digest::read(v);
    if (!d) return read::fail(d.error());
    return std::move(*d);
}

// Accepts only the two exact lowercase strings. `Before`, a number or null all reach the failure,
// whose text describes the value given.
Read<ReturnSide> side(const Value& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "before") return ReturnSide::before;
        if (s == "after") return ReturnSide::after;
    }
    return read::fail("invalid value: " + json::describe(v) + ", expected `before` or `after`");
}

}  // namespace

// The switch cases must stay in the order of operation_names and of the Operation alternatives.
// Index 6, usage, is reached through default.
Read<Operation> read_operation(const Value& v) {
    TESSAL_READ(index, read::tag_member(v, "op", operation_names, "an audition operation", "an audition operation"));
    TESSAL_READ(f, Fields::object(v, "op", members_of[index]));
    switch (index) {
    case 0: {
        TESSAL_READ(reel, f.u32(0));
        TESSAL_READ(revision, f.u32(1));
        TESSAL_READ(plan, f.with(2, digest));
        return op::Open{reel, revision, std::move(plan)};
    }
    case 1: {
        // The nested reference goes through its own reader, so an unknown member inside `at` is
        // refused as well.
        TESSAL_READ(at, f.with(0, reel::wire::read_revision_ref));
        TESSAL_READ(splice, f.u32(1));
        return op::OpenSplice{at, splice};
    }
    case 2: {
        TESSAL_READ(before, f.with(0, digest));
        TESSAL_READ(after, f.with(1, digest));
        TESSAL_READ(row, f.u32(2));
        TESSAL_READ(which, f.with(3, side));
        return op::OpenReturn{std::move(before), std::move(after), row, which};
    }
    case 3: {
        TESSAL_READ(session, f.u32(0));
        return op::Status{session};
    }
    case 4: {
        TESSAL_READ(session, f.u32(0));
        return op::Close{session};
    }
    case 5: return op::Reset{};
    default: return op::Usage{};
    }
}

// Builds the ReturnSide schema inside gen.ref under that name. Its two words are the two strings
// side accepts.
schema::Json return_side_schema(schema::Generator& gen) {
    return gen.ref("ReturnSide", [](schema::Generator&) {
        return schema::one_of({kit::word("before", "The earlier version."), kit::word("after", "The later version.")},
                              "Which stored version of a Return reel to play.");
    });
}

// Each variant mirrors one case of read_operation with the same member names. digest_member
// captures gen, so every digest member refers to the one text::Digest schema.
schema::Json operation_schema(schema::Generator& gen) {
    const auto digest_member = [&](std::string name, std::string_view description) {
        return kit::named(std::move(name), text::ref<text::Digest>(gen), description);
    };
    return schema::one_of(
        {
            schema::variant("op", "audition.open",
                            {kit::u32("reel", "The reel."), kit::u32("revision", "The revision of that reel."),
                             digest_member("plan_digest",
                                           "The plan digest the caller is looking at. A revision whose plan differs "
                                           "is refused.")},
                            "Start an audition session for one revision, naming the digest of the plan it must be.\n"
                            "Answers at once; the render runs on a worker and `audition.status` follows it."),
            schema::variant("op", "audition.open_splice",
                            {kit::named("at", reel::wire::revision_ref_schema(gen),
                                        "The project session, reel and revision the selection came from."),
                             kit::u32("splice", "The selected splice ID.")},
                            "Render only this splice of the current reel revision, with its own output origin."),
            schema::variant("op", "audition.open_return",
                            {digest_member("before", "Earlier snapshot."), digest_member("after", "Later snapshot."),
                             kit::u32("index", "Row in that comparison."),
                             kit::named("side", return_side_schema(gen), "Which version to hear.")},
                            "Play one side of a reel row in the currently compared stored snapshots."),
            schema::variant("op", "audition.status", {kit::u32("session", "The session `audition.open` returned.")},
                            "Where a session is: rendering, ready with its entry, failed, or unknown."),
            schema::variant("op", "audition.close", {kit::u32("session", "The session.")},
                            "End a session: cancel its render if it is running, and release its cache entry."),
            schema::variant("op", "audition.reset", {},
                            "End every session. Main does this before a page loads, so a reload strands nothing."),
            schema::variant("op", "audition.usage", {}, "How full the audition cache is."),
        },
        "An operation of the `audition` domain.");
}

}  // namespace tessal_host::protocol::audition
