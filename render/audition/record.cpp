/*
 * Builds, writes and reads back the JSON record of one audition cache entry. make copies the
 * receipt's digests, profiles, converted flag, file hash, length and frame count, adds the host
 * class and the plan's splice table, and leaves the schema at its default tag. encode writes the
 * twelve members in one fixed order. parse takes the same twelve member names, checks each one's
 * type, and refuses anything else.
 */
#include "render/audition/record.hpp"

#include <array>

#include "platform/json.hpp"
#include "platform/json_writer.hpp"

namespace tessal_render::audition::record {

namespace json = tessal_platform::json;

// Gives one entry per planned splice, in the plan's order, with the splice id reduced to its plain
// integer through get().
std::vector<EntrySplice> splice_table(const std::vector<tessal_reel::PlannedSplice>& splices) {
    std::vector<EntrySplice> out;
    out.reserve(splices.size());
    for (const auto& s : splices) out.push_back({s.id.get(), s.start, s.frames});
    return out;
}

// Only the splices come from plan; every other field except schema and machine is taken from the
// receipt.
Record Record::make(const tessal_reel::RenderPlan& plan, const receipt::RenderReceipt& receipt, std::string machine) {
    Record r;
    r.plan_digest = receipt.plan_digest;
    r.audio_digest = receipt.audio_digest;
    r.renderer_profile = receipt.renderer;
    r.src_profile = receipt.source_profile;
    r.writer_profile = receipt.writer_profile;
    r.converted = receipt.converted;
    r.machine = std::move(machine);
    r.file_sha256 = receipt.file_sha256;
    r.file_bytes = receipt.file_bytes;
    r.frames = receipt.frames;
    r.splices = splice_table(plan.splices());
    return r;
}

std::string Record::encode() const {
    std::string out;
    // This is only a size hint and out grows past it if needed; for 10 splices, 512 + 10 * 48 =
    // 992 bytes are reserved.
    out.reserve(512 + splices.size() * 48);
    json::Writer w(out);
    w.begin_object();
    // The order of these calls fixes the one byte sequence of a record, so reordering them changes
    // the encoding of every record.
    w.member_string("schema", schema);
    w.member_string("plan_digest", plan_digest);
    w.member_string("audio_digest", audio_digest);
    w.member_string("renderer_profile", renderer_profile);
    w.member_string("src_profile", src_profile);
    w.member_string("writer_profile", writer_profile);
    w.member_bool("converted", converted);
    w.member_string("machine", machine);
    w.member_string("file_sha256", file_sha256);
    // The two counts are written as JSON unsigned numbers, not strings, and parse reads them back
    // as numbers.
    w.key("file_bytes");
    w.unsigned_number(file_bytes);
    w.key("frames");
    w.unsigned_number(frames);
    w.key("splices");
    w.begin_array();
    // Each splice is an object with id, start and frames in that order, the form the object branch
    // of splice() accepts.
    for (const auto& s : splices) {
        w.begin_object();
        w.key("id");
        w.unsigned_number(s.id);
        w.key("start");
        w.unsigned_number(s.start);
        w.key("frames");
        w.unsigned_number(s.frames);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

namespace {

// Any value that json::read_unsigned refuses, such as a string or a negative number, becomes
// nullopt here.
std::optional<std::uint64_t> u64(const json::Value& v) {
    auto n = json::read_unsigned(v, 64);
    if (!n) return std::nullopt;
    return *n;
}

// Only a JSON string is accepted; a number, null or boolean is refused rather than turned into
// text.
std::optional<std::string> text(const json::Value& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// An object of exactly id, start and frames, or an array of those three numbers.
std::optional<EntrySplice> splice(const json::Value& v) {
    // Read by position as [id, start, frames], so [3, 480, 96000] gives id 3, start 480 and 96000
    // frames; two or four items are refused.
    if (v.is_array()) {
        if (v.size() != 3) return std::nullopt;
        auto id = u64(v[0]), start = u64(v[1]), frames = u64(v[2]);
        if (!id || !start || !frames) return std::nullopt;
        return EntrySplice{*id, *start, *frames};
    }
    // The size check together with the three finds rules out any extra key:
    // {"id":1,"start":0,"frames":5,"x":0} has four members and is refused.
    if (!v.is_object() || v.size() != 3) return std::nullopt;
    const auto id = v.find("id"), start = v.find("start"), frames = v.find("frames");
    if (id == v.end() || start == v.end() || frames == v.end()) return std::nullopt;
    auto a = u64(*id), b = u64(*start), c = u64(*frames);
    if (!a || !b || !c) return std::nullopt;
    return EntrySplice{*a, *b, *c};
}

}  // namespace

std::optional<Record> Record::parse(std::string_view bytes) {
    // With duplicates refused, a member cannot appear twice so that one copy silently replaces the
    // other.
    auto parsed = json::parse(bytes, json::Duplicates::refuse);
    // Exactly twelve members plus the check below that each name is present means no unknown
    // member can be present.
    if (!parsed || !parsed->is_object() || parsed->size() != 12) return std::nullopt;
    const auto& v = *parsed;
    static constexpr std::array<std::string_view, 12> names = {
        "schema",  "plan_digest", "audio_digest", "renderer_profile", "src_profile", "writer_profile",
        "converted", "machine",   "file_sha256",  "file_bytes",       "frames",      "splices"};
    for (auto name : names)
        if (!v.contains(name)) return std::nullopt;
    Record r;
    // All members are checked into optionals first, and r is returned only when every check has
    // passed.
    auto schema = text(v["schema"]), plan = text(v["plan_digest"]), audio = text(v["audio_digest"]),
         renderer = text(v["renderer_profile"]), src = text(v["src_profile"]), writer = text(v["writer_profile"]),
         machine = text(v["machine"]), sha = text(v["file_sha256"]);
    if (!schema || !plan || !audio || !renderer || !src || !writer || !machine || !sha) return std::nullopt;
    // converted must be a JSON boolean; 0, 1 or "false" is refused.
    if (!v["converted"].is_boolean()) return std::nullopt;
    auto file_bytes = u64(v["file_bytes"]), frames = u64(v["frames"]);
    if (!file_bytes || !frames) return std::nullopt;
    const auto& list = v["splices"];
    if (!list.is_array()) return std::nullopt;
    // One bad splice refuses the whole record; an empty array gives a record with no splices.
    for (const auto& item : list) {
        auto s = splice(item);
        if (!s) return std::nullopt;
        r.splices.push_back(*s);
    }
    // The schema text is stored as read; parse does not compare it with schema_tag.
    r.schema = std::move(*schema);
    r.plan_digest = std::move(*plan);
    r.audio_digest = std::move(*audio);
    r.renderer_profile = std::move(*renderer);
    r.src_profile = std::move(*src);
    r.writer_profile = std::move(*writer);
    r.converted = v["converted"].get<bool>();
    r.machine = std::move(*machine);
    r.file_sha256 = std::move(*sha);
    r.file_bytes = *file_bytes;
    r.frames = *frames;
    return r;
}

}  // namespace tessal_render::audition::record
