/*
 * Writes a WritePlan as the compact JSON whose bytes are its canonical form and, once hashed, its
 * identifier. write(std::string&, plan) opens the outer object and descends through
 * write_target_plan, write_content and write_line. Each of these emits every member in a fixed
 * order and writes null for an absent optional. Only write_content can fail, when a file path is
 * not valid UTF-8; write then cuts the string back to its length before the call. canonical and id
 * are built on write. unconsented and untouched_targets query the plan without writing it.
 */
#include "card/plan/types.hpp"

#include "platform/utf8.hpp"

namespace tessal_card::plan::types {

namespace {

using Json = tessal_platform::json::Writer;

void member_u64(Json& out, std::string_view name, std::uint64_t value) {
    out.key(name);
    out.unsigned_number(value);
}

void member_digest(Json& out, std::string_view name, const Sha256& digest) {
    out.key(name);
    write_digest(out, digest);
}

void member_digest(Json& out, std::string_view name, const std::optional<Sha256>& digest) {
    out.key(name);
    write_digest(out, digest);
}

// An absent writer is written as the literal null, not dropped, so every record always carries all
// of its members.
void member_writer(Json& out, std::string_view name, const std::optional<Writer>& writer) {
    out.key(name);
    if (writer)
        out.string(wire_name(*writer));
    else
        out.raw("null");
}

void member_target(Json& out, std::string_view name, Target target) {
    out.key(name);
    slot::write(out, target);
}

void member_text(Json& out, std::string_view name, const std::optional<std::string>& text) {
    out.key(name);
    if (text)
        out.string(*text);
    else
        out.raw("null");
}

// The UTF-8 check comes after begin_object, so a failure leaves an opened object in `out`. The
// caller of write discards that by trimming the string.
std::expected<void, EncodeError> write_content(Json& out, const Content& content) {
    out.begin_object();
    // Only file content carries a path that needs checking. Byte content is written as its hex
    // string unchanged.
    if (const auto* file = std::get_if<content::File>(&content)) {
        if (!tessal_platform::utf8::valid(file->path))
            return std::unexpected(EncodeError{std::string(path_not_utf8)});
        // "from" is written before the content's own member, so the tag comes first in canonical
        // bytes, although the reader accepts it anywhere.
        out.member_string("from", "file");
        out.member_string("path", file->path);
    } else {
        out.member_string("from", "bytes");
        out.member_string("hex", std::get<content::Bytes>(content).hex);
    }
    out.end_object();
    return {};
}

// The failure from write_content is returned unchanged, leaving the target's objects unclosed for
// write to trim.
std::expected<void, EncodeError> write_target_plan(Json& out, const TargetPlan& plan) {
    out.begin_object();
    member_target(out, "target", plan.target);
    out.key("expected");
    write(out, plan.expected);
    out.key("new");
    out.begin_object();
    member_u64(out, "size", plan.new_file.size);
    member_digest(out, "sha256", plan.new_file.sha256);
    out.key("content");
    if (auto written = write_content(out, plan.new_file.content); !written) return written;
    out.end_object();
    out.key("reel");
    // A missing reel revision is written as null so that the "reel" member is always present.
    if (plan.reel) {
        out.begin_object();
        out.member_string("reel", plan.reel->reel);
        member_u64(out, "revision", plan.reel->revision);
        out.member_string("render_plan_digest", plan.reel->render_plan_digest);
        out.end_object();
    } else {
        out.raw("null");
    }
    // Edits are written as an array even when there are none, which gives [], because the reader
    // requires the "edits" member.
    out.key("edits");
    out.begin_array();
    for (const auto& edit : plan.edits) {
        out.begin_object();
        out.member_string("key", edit.key);
        member_u64(out, "line", edit.line);
        out.member_string("old", edit.old_value);
        out.member_string("new", edit.new_value);
        out.end_object();
    }
    out.end_array();
    member_writer(out, "replaces", plan.replaces);
    out.member_bool("consented", plan.consented);
    member_text(out, "sidecar", plan.sidecar);
    out.end_object();
    return {};
}

// Every variant writes its "line" tag first and then its own members. This cannot fail, because no
// line content is checked.
void write_line(Json& out, const Line& line) {
    out.begin_object();
    std::visit(
        [&](const auto& l) {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, line::Add>) {
                out.member_string("line", "add");
                member_target(out, "target", l.target);
                member_u64(out, "size", l.size);
                member_digest(out, "sha256", l.sha256);
            } else if constexpr (std::is_same_v<L, line::Replace>) {
                out.member_string("line", "replace");
                member_target(out, "target", l.target);
                member_digest(out, "old", l.old_sha256);
                member_digest(out, "new", l.new_sha256);
                member_writer(out, "writer", l.writer);
                out.member_bool("consented", l.consented);
            } else if constexpr (std::is_same_v<L, line::Untouched>) {
                out.member_string("line", "untouched");
                out.member_string("path", l.path);
                member_digest(out, "sha256", l.sha256);
                member_writer(out, "writer", l.writer);
            } else {
                out.member_string("line", "macos_removes");
                out.member_string("path", l.path);
                member_target(out, "target", l.target);
            }
        },
        line);
    out.end_object();
}

}  // namespace

// Every value other than Writer::Tessal is named "not_tessal".
std::string_view wire_name(Writer writer) { return writer == Writer::Tessal ? "tessal" : "not_tessal"; }

// Each byte becomes two lowercase hex digits, high nibble first, so 0x3f gives "3f". The 32 bytes
// of a SHA-256 exactly fill the 64-character buffer.
void write_digest(tessal_platform::json::Writer& out, const Sha256& digest) {
    char text[64];
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        text[2 * i] = hex[digest.bytes[i] >> 4];
        text[2 * i + 1] = hex[digest.bytes[i] & 0xF];
    }
    // The view carries its own length, so the buffer needs no terminating zero.
    out.string(std::string_view(text, sizeof text));
}

void write_digest(tessal_platform::json::Writer& out, const std::optional<Sha256>& digest) {
    if (digest)
        write_digest(out, *digest);
    else
        out.raw("null");
}

// The "state" tag comes first. The present variant adds size and sha256, and the absent variant
// writes nothing else.
void write(tessal_platform::json::Writer& out, const Expected& expected) {
    out.begin_object();
    if (expected.present) {
        out.member_string("state", "present");
        member_u64(out, "size", expected.present->size);
        member_digest(out, "sha256", expected.present->sha256);
    } else {
        out.member_string("state", "absent");
    }
    out.end_object();
}

// `start` is the length of `out` before this call. Trimming back to it on failure removes
// everything this call appended and keeps whatever the caller had already put there.
std::expected<void, EncodeError> write(std::string& out, const WritePlan& plan) {
    const std::size_t start = out.size();
    Json w(out);
    w.begin_object();
    w.member_string("format", plan.format);
    w.member("schema", plan.schema);
    w.key("card_set");
    w.begin_object();
    w.member_string("card_set", plan.card_set.card_set);
    member_u64(w, "revision", plan.card_set.revision);
    w.member_string("digest", plan.card_set.digest);
    w.end_object();
    w.key("volume");
    w.begin_object();
    w.member_string("uuid", plan.volume.uuid);
    member_u64(w, "media_bytes", plan.volume.media_bytes);
    w.end_object();
    w.key("snapshot");
    w.begin_object();
    member_digest(w, "manifest", plan.snapshot.manifest);
    member_digest(w, "content_digest", plan.snapshot.content_digest);
    w.end_object();
    w.key("targets");
    w.begin_array();
    for (const auto& target : plan.targets) {
        if (auto written = write_target_plan(w, target); !written) {
            // This also removes the outer object and the members written before the failing
            // target, so nothing partial remains.
            out.resize(start);
            return written;
        }
    }
    w.end_array();
    w.key("lines");
    w.begin_array();
    // write_line cannot fail, so lines need no trimming path.
    for (const auto& line : plan.lines) write_line(w, line);
    w.end_array();
    w.key("space");
    w.begin_object();
    member_u64(w, "cluster_bytes", plan.space.cluster_bytes);
    member_u64(w, "free_bytes", plan.space.free_bytes);
    member_u64(w, "peak_bytes", plan.space.peak_bytes);
    // final_change is signed because the plan may free more than it takes. The test plan uses
    // -512, for example.
    w.key("final_change");
    w.signed_number(plan.space.final_change);
    w.end_object();
    w.end_object();
    return {};
}

std::expected<std::string, EncodeError> WritePlan::canonical() const {
    std::string out;
    // canonical starts from an empty string, so on failure nothing is handed back except the
    // error.
    if (auto written = write(out, *this); !written) return std::unexpected(written.error());
    return out;
}

// The identifier hashes exactly the canonical bytes. Any change in member order, spacing or
// escaping in the writers changes every plan's id.
std::expected<Sha256, EncodeError> WritePlan::id() const {
    auto bytes = canonical();
    if (!bytes) return std::unexpected(bytes.error());
    return Sha256::of(*bytes);
}

// Only targets marked exactly NotTessal count. A target whose `replaces` is absent is never
// listed, even when it is not consented.
std::vector<Target> WritePlan::unconsented() const {
    std::vector<Target> out;
    for (const auto& target : targets)
        if (target.replaces == Writer::NotTessal && !target.consented) out.push_back(target.target);
    return out;
}

// Lines without a digest are skipped. So are paths containing '/', which are not in the card's
// root, and names that Target::of_file_name does not map to a target.
std::vector<std::pair<Target, Sha256>> WritePlan::untouched_targets() const {
    std::vector<std::pair<Target, Sha256>> out;
    for (const auto& line : lines) {
        const auto* untouched = std::get_if<line::Untouched>(&line);
        if (!untouched || !untouched->sha256) continue;
        if (untouched->path.find('/') != std::string::npos) continue;
        if (auto target = Target::of_file_name(untouched->path)) out.emplace_back(*target, *untouched->sha256);
    }
    return out;
}

}  // namespace tessal_card::plan::types
