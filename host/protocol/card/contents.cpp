/*
 * Reads and writes card reels as JSON, writes the start and state answers of a live contents read
 * as objects tagged by "outcome" or "state", and builds their schemas. The schemas are registered
 * with the generator by name. observed turns a slot number, file name and hex version into an
 * ObservedReel. It accepts them only when the name is a slot file for that same slot and the
 * version is a full SHA-256 digest. The writers and readers use the same member names, so a
 * written CardReel reads back with the same fields.
 */
#include "host/protocol/card/contents.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "platform/json.hpp"
#include "reel/overload.hpp"
#include "store/returns/card_file.hpp"

#include <array>

namespace tessal_host::protocol::card::contents {

namespace kit = common::schema_kit;
using tessal_reel::Overload;
namespace card_file = tessal_store::returns::card_file;

namespace {

constexpr std::array<std::string_view, 3> card_reel_members = {"slot", "name", "version"};

// Reads a value through T::read and turns T's own error into a read failure.
template <class T>
read::Read<T> checked_text(const read::Value& v) {
    auto t = T::read(v);
    if (!t) return read::fail(t.error());
    return std::move(*t);
}

// read_unsigned is given a width of 8, and its value is then narrowed to uint8_t.
read::Read<std::uint8_t> u8(const read::Value& v) {
    auto n = tessal_platform::json::read_unsigned(v, 8);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint8_t>(*n);
}

}  // namespace

// Each TESSAL_READ returns the first failure at once, so a bad slot is reported before the name or
// version is looked at.
read::Read<CardReel> read_card_reel(const read::Value& v) {
    TESSAL_READ(f, read::Fields::object(v, {}, card_reel_members));
    TESSAL_READ(slot, f.with(0, u8));
    TESSAL_READ(name, f.with(1, checked_text<text::Label>));
    TESSAL_READ(version, f.with(2, checked_text<text::Digest>));
    return CardReel{slot, std::move(name), std::move(version)};
}

// Writes the same three members that read_card_reel expects, with the checked texts as plain
// strings.
void write(Writer& w, const CardReel& r) {
    w.begin_object();
    w.member("slot", r.slot);
    w.member_string("name", r.name.str());
    w.member_string("version", r.version.str());
    w.end_object();
}

// Describes the members that write(CardReel) produces. The Label and Digest texts are given by
// reference through the generator.
Json card_reel_schema(Generator& gen) {
    return gen.ref("CardReel", [](Generator& g) {
        return schema::described(
            schema::object({
                {"slot", schema::described(Json{{"type", "integer"}, {"format", "uint8"}, {"minimum", 1},
                                                {"maximum", 32}},
                                           "The slot number, 1\u201332.")},
                kit::named("name", text::ref<text::Label>(g),
                           "The root slot filename, with its actual capitalization."),
                kit::named("version", text::ref<text::Digest>(g), "The SHA-256 of the observed file."),
            }),
            "A live card reel's address and the version that was read there.");
    });
}

// Only the started outcome carries a member besides the tag: the job number.
void write(Writer& w, const ContentsStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                   },
                   [&](const start::Busy&) { w.member_string("outcome", "busy"); },
                   [&](const start::NoSuchCard&) { w.member_string("outcome", "no_such_card"); },
               },
               s);
    w.end_object();
}

Json contents_start_schema(Generator& gen) {
    return gen.ref("ContentsStart", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "started",
                                {kit::u32("job", "The job to follow with `card.contents_status`.")},
                                "Hashing the card's slot files on a worker."),
                schema::variant("outcome", "busy", {}, "Another card act is running."),
                schema::variant("outcome", "no_such_card", {}, "The selected supported card is no longer listed."),
            },
            "Whether a live contents read started.");
    });
}

Json contents_problem_schema(Generator& gen) {
    return gen.ref("ContentsProblem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unavailable", "No supported volume or the card could not be read."),
                kit::word("changed", "The volume or slot files changed while being read."),
            },
            "Why a live contents read failed.");
    });
}

// Each alternative becomes one object tagged by "state". Listed writes its reels in the order
// held, and organize nests the verified reel as an object.
void write(Writer& w, const ContentsState& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const state::Working& x) {
                       w.member_string("state", "working");
                       w.member("done", x.done);
                       w.member("total", x.total);
                   },
                   [&](const state::Listed& x) {
                       w.member_string("state", "listed");
                       w.key("reels");
                       w.begin_array();
                       for (const auto& reel : x.reels) write(w, reel);
                       w.end_array();
                   },
                   [&](const state::Organize& x) {
                       w.member_string("state", "organize");
                       w.key("reel");
                       write(w, x.reel);
                       w.member("splices", x.splices);
                       w.member("kept_splices", x.kept_splices);
                   },
                   [&](const state::NoMap&) { w.member_string("state", "no_map"); },
                   [&](const state::Refused& x) {
                       w.member_string("state", "refused");
                       // Any reason other than changed is written as "unavailable".
                       w.member_string("reason", x.reason == ContentsProblem::changed ? "changed" : "unavailable");
                   },
                   [&](const state::Cancelled&) { w.member_string("state", "cancelled"); },
                   [&](const state::Unknown&) { w.member_string("state", "unknown"); },
               },
               s);
    w.end_object();
}

Json contents_state_schema(Generator& gen) {
    return gen.ref("ContentsState", [](Generator& g) {
        // The reel schema is built once here and used by both the listed and organize variants.
        const Json reel = card_reel_schema(g);
        return schema::one_of(
            {
                schema::variant("state", "working",
                                {kit::u32("done", "Files read."), kit::u32("total", "Slot files to read, once known.")},
                                "Checking the mounted card."),
                schema::variant("state", "listed",
                                {kit::named("reels", kit::array(reel, most_listed_reels),
                                            "At most 32 files, in slot order.")},
                                "Slot files and their observed versions."),
                schema::variant("state", "organize",
                                {kit::named("reel", reel, "The exact listed file that was verified."),
                                 kit::u32("splices", "The file's splice count."),
                                 kit::u32("kept_splices", "The splices the module keeps at its frame limit.")},
                                "Organize counts for an explicitly selected and verified live file version."),
                schema::variant("state", "no_map", {}, "The selected file has no readable map."),
                schema::variant("state", "refused",
                                {kit::named("reason", contents_problem_schema(g), "What failed.")},
                                "No live selection could be verified."),
                schema::variant("state", "cancelled", {}, "The read was cancelled."),
                schema::variant("state", "unknown", {}, "The job is unknown or its result has expired."),
            },
            "The state of a live contents read.");
    });
}

// The checks run in order: the slot must be one Slot::of accepts, the name must parse as that same
// slot's file, and the version must be 64 hex characters. For example, slot 3 with a name that
// parses as slot 4 gives nullopt.
std::optional<ObservedReel> observed(std::uint8_t slot, std::string_view name, std::string_view version) {
    const auto checked = card_file::Slot::of(slot);
    if (!checked) return std::nullopt;
    const auto file = card_file::CardFile::of(name);
    const auto* named = std::get_if<card_file::Slot>(&file.kind);
    if (named == nullptr || *named != *checked) return std::nullopt;
    // 64 hex characters are the 32 bytes of a SHA-256. Checking the length first turns away any
    // other length before parsing.
    if (version.size() != 64) return std::nullopt;
    const auto digest = tessal_store::snapshots::Sha256::from_hex(version);
    if (!digest) return std::nullopt;
    // The slot stored is the checked one, and the name keeps the caller's spelling.
    return ObservedReel{std::string(name), *digest, *checked};
}

}  // namespace tessal_host::protocol::card::contents
