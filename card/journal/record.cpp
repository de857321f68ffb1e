/*
 * Encodes each journal Record as compact JSON and reads it back strictly. write emits the "event"
 * member with the record's tag, then either the plan itself or the members WriteMembers visits,
 * always in one fixed order. read looks the tag up in tags to get an index; read_variant then
 * recurses over Record's alternatives to that index, opens the object with that variant's names
 * from member_names, and read_members fills the event through Members, whose result reports the
 * first failure. tags, member_names and Record's alternatives must keep one order, because a
 * single index selects from all three.
 */
#include "card/journal/record.hpp"

#include <array>

namespace tessal_card::journal::record {

namespace {

using plan::strict::Members;
using plan::strict::Read;
using plan::strict::Value;
using tessal_platform::json::Writer;
namespace strict = plan::strict;

// Position here is the variant index in Record: tag_of indexes this by record.index(), and the
// reader turns a tag back into that index. Renaming an entry changes the written form, and
// journals holding the old tag would then be refused as an unknown variant.
constexpr std::array<std::string_view, 20> tags = {
    "plan",      "run",     "precondition", "staging",  "name_taken",          "staged",        "cleaned",
    "publishing", "published", "flushed",    "read_back", "written",           "stopped",       "remounted",
    "ejected",   "ejected_unconfirmed", "eject_refused", "reconciled", "removing", "removed"};

// Each list holds the only members its variant may carry besides "event"; Members::of refuses any
// other name, and refusals quote the list, as in "expected `run` or `token`".
constexpr std::array<std::string_view, 1> plan_names = {"plan"};
constexpr std::array<std::string_view, 2> run_names = {"run", "token"};
constexpr std::array<std::string_view, 3> precondition_names = {"run", "changed", "untouched"};
constexpr std::array<std::string_view, 3> staging_names = {"run", "target", "temp"};
constexpr std::array<std::string_view, 5> staged_names = {"run", "target", "temp", "size", "sha256"};
constexpr std::array<std::string_view, 4> cleaned_names = {"run", "target", "temp", "sidecar_removed"};
constexpr std::array<std::string_view, 4> publishing_names = {"run", "target", "temp", "mode"};
constexpr std::array<std::string_view, 2> published_names = {"run", "target"};
constexpr std::array<std::string_view, 4> read_back_names = {"run", "target", "sha256", "matches"};
constexpr std::array<std::string_view, 1> written_names = {"run"};
constexpr std::array<std::string_view, 2> stopped_names = {"run", "reason"};
constexpr std::array<std::string_view, 2> remounted_names = {"verified", "mismatched"};
constexpr std::array<std::string_view, 1> why_names = {"why"};
constexpr std::array<std::string_view, 1> message_names = {"message"};
constexpr std::array<std::string_view, 1> outcome_names = {"outcome"};
constexpr std::array<std::string_view, 1> removing_names = {"temp"};
constexpr std::array<std::string_view, 2> removed_names = {"temp", "sidecar_removed"};
constexpr std::array<std::string_view, 3> changed_names = {"target", "expected", "found"};
constexpr std::array<std::string_view, 3> untouched_names = {"name", "expected", "found"};
// Indexed by Mode's value, Replace 0 and Exclusive 1, so this order must follow the enum's; it
// also lists the accepted names when read_mode refuses one.
constexpr std::array<std::string_view, 2> modes = {"replace", "exclusive"};

// The names each variant's members have, by tag index.
constexpr std::array<strict::Names, 20> member_names = {
    plan_names,      run_names,      precondition_names, staging_names, staging_names,
    staged_names,    cleaned_names,  publishing_names,   published_names, published_names,
    read_back_names, written_names,  stopped_names,      remounted_names, strict::Names{},
    why_names,       message_names,  outcome_names,      removing_names,  removed_names};

// Small helpers, each writing a key and then its value, so every visitor below stays one line per
// member.
void member_u32(Writer& out, std::string_view name, std::uint32_t value) { out.member(name, value); }

void member_target(Writer& out, Target target) {
    out.key("target");
    plan::slot::write(out, target);
}

void write_expected(Writer& out, std::string_view name, const Expected& expected) {
    out.key(name);
    plan::types::write(out, expected);
}

// The digest is optional; the golden tests show an absent one written as null.
void member_digest(Writer& out, std::string_view name, const std::optional<Sha256>& digest) {
    out.key(name);
    plan::types::write_digest(out, digest);
}

// Writes the members after the tag.
struct WriteMembers {
    // Refers to the caller's writer, so it must not outlive the write call that builds it.
    Writer& out;

    // write() encodes the plan itself, so that a plan that fails to encode can be caught and its
    // output undone.
    void operator()(const event::Plan&) const {}  // written by the caller
    void operator()(const event::Run& r) const {
        member_u32(out, "run", r.run);
        out.key("token");
        plan::slot::write(out, r.token);
    }
    void operator()(const event::Precondition& r) const {
        member_u32(out, "run", r.run);
        out.key("changed");
        out.begin_array();
        for (const auto& c : r.changed) {
            out.begin_object();
            member_target(out, c.target);
            write_expected(out, "expected", c.expected);
            write_expected(out, "found", c.found);
            out.end_object();
        }
        out.end_array();
        // An empty untouched list is left out; the reader takes a missing one as empty, so the
        // record still reads back equal.
        if (r.untouched.empty()) return;
        out.key("untouched");
        out.begin_array();
        for (const auto& u : r.untouched) {
            out.begin_object();
            out.member_string("name", u.name);
            member_digest(out, "expected", u.expected);
            member_digest(out, "found", u.found);
            out.end_object();
        }
        out.end_array();
    }
    // NameTaken, Staged, Cleaned and Publishing also start with staging(), so run, target and temp
    // come first and in the order of their name lists.
    void operator()(const event::Staging& r) const { staging(r.run, r.target, r.temp); }
    void operator()(const event::NameTaken& r) const { staging(r.run, r.target, r.temp); }
    void operator()(const event::Staged& r) const {
        staging(r.run, r.target, r.temp);
        out.key("size");
        // Written unsigned, so the whole u64 range survives; the golden test writes
        // 18446744073709551615.
        out.unsigned_number(r.size);
        member_digest(out, "sha256", r.sha256);
    }
    void operator()(const event::Cleaned& r) const {
        staging(r.run, r.target, r.temp);
        out.member_bool("sidecar_removed", r.sidecar_removed);
    }
    void operator()(const event::Publishing& r) const {
        staging(r.run, r.target, r.temp);
        // The enum's value picks the name: Mode::Exclusive writes "exclusive".
        out.member_string("mode", modes[static_cast<std::size_t>(r.mode)]);
    }
    void operator()(const event::Published& r) const {
        member_u32(out, "run", r.run);
        member_target(out, r.target);
    }
    void operator()(const event::Flushed& r) const {
        member_u32(out, "run", r.run);
        member_target(out, r.target);
    }
    void operator()(const event::ReadBack& r) const {
        member_u32(out, "run", r.run);
        member_target(out, r.target);
        member_digest(out, "sha256", r.sha256);
        out.member_bool("matches", r.matches);
    }
    void operator()(const event::Written& r) const { member_u32(out, "run", r.run); }
    void operator()(const event::Stopped& r) const {
        member_u32(out, "run", r.run);
        out.member_string("reason", r.reason);
    }
    void operator()(const event::Remounted& r) const {
        out.member_bool("verified", r.verified);
        // Always written, even when empty, because the reader requires "mismatched".
        out.key("mismatched");
        out.begin_array();
        for (Target t : r.mismatched) plan::slot::write(out, t);
        out.end_array();
    }
    // Only the tag is written; its names entry is empty, so any member is refused.
    void operator()(const event::Ejected&) const {}
    void operator()(const event::EjectedUnconfirmed& r) const { out.member_string("why", r.why); }
    void operator()(const event::EjectRefused& r) const { out.member_string("message", r.message); }
    void operator()(const event::Reconciled& r) const { out.member_string("outcome", r.outcome); }
    void operator()(const event::Removing& r) const { out.member_string("temp", r.temp); }
    void operator()(const event::Removed& r) const {
        out.member_string("temp", r.temp);
        out.member_bool("sidecar_removed", r.sidecar_removed);
    }

    // Shared by every event that names a temporary file for a target.
    void staging(std::uint32_t run, Target target, const std::string& temp) const {
        member_u32(out, "run", run);
        member_target(out, target);
        out.member_string("temp", temp);
    }
};

// Only the exact lowercase names are taken; "Replace" is refused as an unknown variant listing
// both names.
Read<Mode> read_mode(const Value& value) {
    if (!value.is_string()) return std::unexpected(strict::invalid_type(value, "enum Mode"));
    const auto& name = value.get_ref<const std::string&>();
    if (name == "replace") return Mode::Replace;
    if (name == "exclusive") return Mode::Exclusive;
    return std::unexpected(strict::unknown_variant(name, modes));
}

// All three members are required; leaving one out gives "missing field" with its name.
Read<Changed> read_changed(const Value& value) {
    auto m = Members::of(value, "struct Changed", changed_names);
    if (!m) return std::unexpected(m.error());
    Changed out;
    m->need("target", out.target, plan::slot::read_target);
    m->need("expected", out.expected, plan::types::read_expected);
    m->need("found", out.found, plan::types::read_expected);
    return m->result(out);
}

// Only the name is required; a missing or null digest reads as none, as the golden test's null
// shows.
Read<UntouchedChange> read_untouched(const Value& value) {
    auto m = Members::of(value, "struct UntouchedChange", untouched_names);
    if (!m) return std::unexpected(m.error());
    UntouchedChange out;
    m->need("name", out.name, strict::text);
    m->may("expected", out.expected, strict::digest);
    m->may("found", out.found, strict::digest);
    return m->result(std::move(out));
}

Read<std::vector<Target>> read_targets(const Value& value) { return strict::list<Target>(value, plan::slot::read_target); }

// Reads the members of the variant `Event` from `m`.
template <class Event>
void read_members(Members& m, Event& e) {
    // Each branch names the members its variant carries; need refuses a missing one, may leaves a
    // missing or null one as none. The calls return nothing, and the caller reports the outcome
    // through the Members result.
    if constexpr (std::is_same_v<Event, event::Plan>) {
        m.need("plan", e.plan, [](const Value& v) { return plan::types::read_plan(v); });
    } else if constexpr (std::is_same_v<Event, event::Run>) {
        m.need("run", e.run, strict::u32);
        m.need("token", e.token, plan::slot::read_token);
    } else if constexpr (std::is_same_v<Event, event::Precondition>) {
        m.need("run", e.run, strict::u32);
        m.need("changed", e.changed, [](const Value& v) { return strict::list<Changed>(v, read_changed); });
        // A missing "untouched" reads as an empty list, the form the writer leaves out.
        m.may_raw("untouched", e.untouched, [](const Value& v) { return strict::list<UntouchedChange>(v, read_untouched); });
    } else if constexpr (std::is_same_v<Event, event::Staging> || std::is_same_v<Event, event::NameTaken> ||
                         std::is_same_v<Event, event::Staged> || std::is_same_v<Event, event::Cleaned> ||
                         std::is_same_v<Event, event::Publishing>) {
        m.need("run", e.run, strict::u32);
        m.need("target", e.target, plan::slot::read_target);
        m.need("temp", e.temp, strict::text);
        // Staged, Cleaned and Publishing add their members after the three they share with
        // Staging.
        if constexpr (std::is_same_v<Event, event::Staged>) {
            m.need("size", e.size, strict::u64);
            m.need("sha256", e.sha256, strict::digest);
        } else if constexpr (std::is_same_v<Event, event::Cleaned>) {
            m.need("sidecar_removed", e.sidecar_removed, strict::boolean);
        } else if constexpr (std::is_same_v<Event, event::Publishing>) {
            m.need("mode", e.mode, read_mode);
        }
    } else if constexpr (std::is_same_v<Event, event::Published> || std::is_same_v<Event, event::Flushed>) {
        m.need("run", e.run, strict::u32);
        m.need("target", e.target, plan::slot::read_target);
    } else if constexpr (std::is_same_v<Event, event::ReadBack>) {
        m.need("run", e.run, strict::u32);
        m.need("target", e.target, plan::slot::read_target);
        // The digest may be missing or null, both read as none; "matches" stays required.
        m.may("sha256", e.sha256, strict::digest);
        m.need("matches", e.matches, strict::boolean);
    } else if constexpr (std::is_same_v<Event, event::Written>) {
        m.need("run", e.run, strict::u32);
    } else if constexpr (std::is_same_v<Event, event::Stopped>) {
        m.need("run", e.run, strict::u32);
        m.need("reason", e.reason, strict::text);
    } else if constexpr (std::is_same_v<Event, event::Remounted>) {
        m.need("verified", e.verified, strict::boolean);
        m.need("mismatched", e.mismatched, read_targets);
    } else if constexpr (std::is_same_v<Event, event::Ejected>) {
    } else if constexpr (std::is_same_v<Event, event::EjectedUnconfirmed>) {
        m.need("why", e.why, strict::text);
    } else if constexpr (std::is_same_v<Event, event::EjectRefused>) {
        m.need("message", e.message, strict::text);
    } else if constexpr (std::is_same_v<Event, event::Reconciled>) {
        m.need("outcome", e.outcome, strict::text);
    } else if constexpr (std::is_same_v<Event, event::Removing>) {
        m.need("temp", e.temp, strict::text);
    } else {
        // Removed must be the last alternative; a new variant added without its branch stops
        // compilation here instead of reading nothing.
        static_assert(std::is_same_v<Event, event::Removed>);
        m.need("temp", e.temp, strict::text);
        m.need("sidecar_removed", e.sidecar_removed, strict::boolean);
    }
}

// Compile-time recursion over the alternatives: for index 3, instantiations 0, 1 and 2 each pass
// on and 3 reads. An index past the last alternative yields "unknown event", which the tag lookup
// in read() keeps from happening.
template <std::size_t I>
Read<Record> read_variant(std::size_t index, const Value& value) {
    if constexpr (I < std::variant_size_v<Record>) {
        if (index != I) return read_variant<I + 1>(index, value);
        // "event" is passed so that the tag member is allowed next to the variant's own names.
        auto m = Members::of(value, "struct variant Record", member_names[I], "event");
        if (!m) return std::unexpected(m.error());
        // Default-constructed and then filled, so a target starts as settings until read_members
        // replaces it.
        std::variant_alternative_t<I, Record> event;
        read_members(*m, event);
        return m->result(Record{std::in_place_index<I>, std::move(event)});
    } else {
        return std::unexpected(strict::ReadError{"unknown event"});
    }
}

}  // namespace

// Indexes tags by the variant's position, so this holds only while both lists share one order.
std::string_view tag_of(const Record& record) { return tags[record.index()]; }

std::expected<void, EncodeError> write(std::string& out, const Record& record) {
    // Remembered so that a failed plan encode can cut out back to its length; text already in out
    // is kept, as the "kept" test shows.
    const std::size_t start = out.size();
    Writer w(out);
    w.begin_object();
    w.member_string("event", tag_of(record));
    if (const auto* plan = std::get_if<event::Plan>(&record)) {
        w.key("plan");
        // The plan is appended straight into out, not through the writer, so its encode error can
        // be returned after undoing the partial object.
        if (auto written = plan::types::write(out, plan->plan); !written) {
            out.resize(start);
            return written;
        }
        // The plan was appended behind the writer's back: a closing brace
        // needs no comma, so the writer's state does not matter.
    } else {
        // Every other variant writes members through the writer, which places the commas.
        std::visit(WriteMembers{w}, record);
    }
    w.end_object();
    return {};
}

// write() into a fresh string; an encode failure passes through unchanged.
std::expected<std::string, EncodeError> to_json(const Record& record) {
    std::string out;
    if (auto written = write(out, record); !written) return std::unexpected(written.error());
    return out;
}

Read<Record> read(const Value& value) {
    // A non-object is refused before the tag is looked up, naming "internally tagged enum Record"
    // as the expected type.
    if (!value.is_object()) return std::unexpected(strict::invalid_type(value, "internally tagged enum Record"));
    // Refuses a missing, duplicate, non-string or unknown "event" before any members are read.
    auto index = strict::tag_of(value, "event", tags);
    if (!index) return std::unexpected(index.error());
    return read_variant<0>(*index, value);
}

}  // namespace tessal_card::journal::record
