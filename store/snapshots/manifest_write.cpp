// The file form of a manifest: the layout of a two-space pretty printer, with
// members in their declared order and strings escaped the store's one way.
#include "store/json.hpp"
#include "store/snapshots/manifest.hpp"

#include "reel/overload.hpp"

#include <charconv>

namespace tessal_store::snapshots::manifest {
namespace {

using tessal_reel::Overload;

// Writes indented JSON into the caller's string. `depth_` sets the indent and `first_` decides
// whether a comma comes before the next member. Each value must be preceded by `key` or `element`.
// An empty list must go through `empty_array`, because `begin_array` followed directly by
// `end_array` would give `[` and `]` on separate lines.
class Pretty {
public:
    explicit Pretty(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // An empty list: the two brackets with nothing between them.
    void empty_array() {
        out_ += "[]";
    }

    // Starts the next member; its value follows.
    void key(std::string_view name) {
        next();
        out_ += '"';
        out_ += name;  // member names are plain ASCII words
        out_ += "\": ";
    }
    // Starts the next element of a list; its value follows.
    void element() { next(); }

    void number(std::uint64_t n) {
        char digits[20];
        // 20 characters hold the largest u64, 18446744073709551615, so `to_chars` always succeeds
        // here and `ptr` marks the end of the digits.
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void string(std::string_view text) { json::append_string(out_, text); }
    void digest(const std::optional<Sha256>& d) {
        if (!d) {
            out_ += "null";
            return;
        }
        out_ += '"';
        d->append_hex(out_);
        out_ += '"';
    }

private:
    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        // Setting `first_` keeps a comma from appearing before the first member.
        first_ = true;
    }
    void close(char bracket) {
        // Depth is lowered first so the closing bracket lines up with the line that opened it.
        // `first_` becomes false so that a following sibling gets its comma.
        --depth_;
        newline();
        out_ += bracket;
        first_ = false;
    }
    void next() {
        // The comma stays at the end of the previous line, before the newline, which matches the
        // layout of `json.dumps` with an indent.
        if (!first_) out_ += ',';
        first_ = false;
        newline();
    }
    void newline() {
        out_ += '\n';
        out_.append(2 * depth_, ' ');
    }

    std::string& out_;
    std::size_t depth_ = 0;
    bool first_ = true;
};

// Each reason object starts with its `reason` tag and then gives its own fields in a fixed order.
void write_reason(Pretty& p, const PartialReason& reason) {
    p.begin_object();
    auto tag = [&](std::string_view name) {
        p.key("reason");
        p.string(name);
    };
    auto text = [&](std::string_view name, const std::string& value) {
        p.key(name);
        p.string(value);
    };
    auto number = [&](std::string_view name, std::uint64_t value) {
        p.key(name);
        p.number(value);
    };
    std::visit(Overload{
                   [&](const reason::SkippedEntries& r) { tag("skipped_entries"); number("count", r.count); },
                   [&](const reason::ChangedDuringCapture& r) { tag("changed_during_capture"); text("path", r.path); },
                   [&](const reason::AppearedDuringCapture& r) {
                       tag("appeared_during_capture"); text("path", r.path);
                   },
                   [&](const reason::VanishedDuringCapture& r) {
                       tag("vanished_during_capture"); text("path", r.path);
                   },
                   [&](const reason::Unreadable& r) {
                       tag("unreadable"); text("path", r.path); text("error", r.error);
                   },
                   [&](const reason::VolumeLost& r) { tag("volume_lost"); text("detail", r.detail); },
                   [&](const reason::VolumeChanged& r) { tag("volume_changed"); text("detail", r.detail); },
                   [&](const reason::UnsettledTimestamp& r) { tag("unsettled_timestamp"); text("path", r.path); },
                   [&](const reason::MoreReasons& r) { tag("more_reasons"); number("omitted", r.omitted); },
               },
               reason);
    p.end_object();
}

void write_entry(Pretty& p, const Entry& e) {
    p.begin_object();
    std::visit(Overload{
                   [&](const entry::File& f) {
                       p.key("kind"); p.string("file");
                       p.key("path"); p.string(f.path);
                       p.key("size"); p.number(f.size);
                       p.key("sha256"); p.digest(f.sha256);
                   },
                   [&](const entry::Directory& d) {
                       p.key("kind"); p.string("directory");
                       p.key("path"); p.string(d.path);
                   },
                   [&](const entry::Skipped& s) {
                       p.key("kind"); p.string("skipped");
                       p.key("path"); p.string(s.path);
                       p.key("reason"); p.string(wire_name(s.reason));
                   },
               },
               e);
    p.end_object();
}

void write_clutter(Pretty& p, const ClutterEntry& c) {
    p.begin_object();
    // Clutter writes `path` before `kind`, the opposite of entries.
    p.key("path"); p.string(c.path);
    p.key("kind"); p.string(wire_name(c.kind));
    p.key("size"); p.number(c.size);
    p.key("sha256"); p.digest(c.sha256);
    p.end_object();
}

template <class List, class Write>
void write_list(Pretty& p, const List& list, Write write_one) {
    // Empty lists skip `begin_array`/`end_array`, as `Pretty` requires.
    if (list.empty()) return p.empty_array();
    p.begin_array();
    for (const auto& item : list) {
        p.element();
        write_one(p, item);
    }
    p.end_array();
}

// A rough size of the text, so that the buffer grows once or not at all.
std::size_t estimate(const Manifest& m) {
    // For example, entries `backup` and `options.txt` with no clutter give 512 + (160 + 6) + (160
    // + 11) = 849 bytes.
    std::size_t size = 512 + 160 * m.clutter.size();
    for (const auto& e : m.entries) size += 160 + path_of(e).size();
    return size;
}

}  // namespace

void write(const Manifest& m, std::string& out) {
    // The reservation adds to the current size because writing appends to whatever `out` already
    // holds.
    out.reserve(out.size() + estimate(m));
    Pretty p(out);
    p.begin_object();
    p.key("schema"); p.number(m.schema);
    p.key("taken_at_unix_ms"); p.number(m.taken_at_unix_ms);
    p.key("volume");
    p.begin_object();
    p.key("uuid"); p.string(m.volume.uuid);
    p.key("media_bytes"); p.number(m.volume.media_bytes);
    p.key("filesystem"); p.string(m.volume.filesystem);
    p.key("label"); p.string(m.volume.label);
    p.key("fskit"); p.boolean(m.volume.fskit);
    p.end_object();
    p.key("completion");
    p.begin_object();
    // A partial completion writes `state` and its `reasons`. A complete one writes `state` alone,
    // which is the only member the reader accepts for it.
    if (const auto* partial = std::get_if<Partial>(&m.completion)) {
        p.key("state"); p.string("partial");
        p.key("reasons");
        write_list(p, partial->reasons, write_reason);
    } else {
        p.key("state"); p.string("complete");
    }
    p.end_object();
    p.key("content_digest"); p.digest(m.content_digest);
    p.key("entries");
    write_list(p, m.entries, write_entry);
    p.key("clutter");
    write_list(p, m.clutter, write_clutter);
    p.end_object();
}

std::string write(const Manifest& m) {
    std::string out;
    write(m, out);
    return out;
}

}  // namespace tessal_store::snapshots::manifest
