// The strict readers of the plan's records.
#include "card/plan/types.hpp"

#include <array>

namespace tessal_card::plan::types {

namespace {

using strict::Members;
using strict::Read;
using strict::Value;

// These lists are the members each Members::of accepts, and their order is the order used in
// "unknown field" messages. The order of the `need` calls below decides which missing member is
// reported.
constexpr std::array<std::string_view, 8> plan_names = {"format",  "schema",  "card_set", "volume",
                                                        "snapshot", "targets", "lines",    "space"};
constexpr std::array<std::string_view, 3> card_set_names = {"card_set", "revision", "digest"};
constexpr std::array<std::string_view, 2> volume_names = {"uuid", "media_bytes"};
constexpr std::array<std::string_view, 2> snapshot_names = {"manifest", "content_digest"};
constexpr std::array<std::string_view, 4> space_names = {"cluster_bytes", "free_bytes", "peak_bytes",
                                                         "final_change"};
constexpr std::array<std::string_view, 8> target_plan_names = {"target", "expected", "new",       "reel",
                                                               "edits",  "replaces", "consented", "sidecar"};
constexpr std::array<std::string_view, 3> new_file_names = {"size", "sha256", "content"};
constexpr std::array<std::string_view, 3> reel_names = {"reel", "revision", "render_plan_digest"};
constexpr std::array<std::string_view, 4> edit_names = {"key", "line", "old", "new"};

// Each reader branches on the index that tag_of returns, so the order here must match the order of
// the branches in read_expected, read_content and read_line.
constexpr std::array<std::string_view, 2> expected_variants = {"absent", "present"};
constexpr std::array<std::string_view, 2> present_names = {"size", "sha256"};
constexpr std::array<std::string_view, 2> content_variants = {"file", "bytes"};
constexpr std::array<std::string_view, 1> file_names = {"path"};
constexpr std::array<std::string_view, 1> bytes_names = {"hex"};
constexpr std::array<std::string_view, 4> line_variants = {"add", "replace", "untouched", "macos_removes"};
constexpr std::array<std::string_view, 3> add_names = {"target", "size", "sha256"};
constexpr std::array<std::string_view, 5> replace_names = {"target", "old", "new", "writer", "consented"};
constexpr std::array<std::string_view, 3> untouched_names = {"path", "sha256", "writer"};
constexpr std::array<std::string_view, 2> removes_names = {"path", "target"};
// This list is used only for the refusal message, since read_writer compares the two literal names
// itself.
constexpr std::array<std::string_view, 2> writer_names = {"tessal", "not_tessal"};

// An enum writer is a bare string, not a tagged object. Any other JSON type is refused as an
// invalid type.
Read<Writer> read_writer(const Value& value) {
    if (!value.is_string()) return std::unexpected(strict::invalid_type(value, "enum Writer"));
    const auto& name = value.get_ref<const std::string&>();
    if (name == "tessal") return Writer::Tessal;
    if (name == "not_tessal") return Writer::NotTessal;
    return std::unexpected(strict::unknown_variant(name, writer_names));
}

// The record readers all follow the same steps. Members::of refuses unknown members first, each
// `need` records a value refusal or a missing member without stopping, and `result` hands back the
// record only when nothing was recorded.
Read<CardSetRevision> read_card_set(const Value& value) {
    auto m = Members::of(value, "struct CardSetRevision", card_set_names);
    if (!m) return std::unexpected(m.error());
    CardSetRevision out;
    m->need("card_set", out.card_set, strict::text);
    m->need("revision", out.revision, strict::u64);
    m->need("digest", out.digest, strict::text);
    return m->result(std::move(out));
}

Read<VolumeBinding> read_volume(const Value& value) {
    auto m = Members::of(value, "struct VolumeBinding", volume_names);
    if (!m) return std::unexpected(m.error());
    VolumeBinding out;
    m->need("uuid", out.uuid, strict::text);
    m->need("media_bytes", out.media_bytes, strict::u64);
    return m->result(std::move(out));
}

Read<SnapshotBinding> read_snapshot(const Value& value) {
    auto m = Members::of(value, "struct SnapshotBinding", snapshot_names);
    if (!m) return std::unexpected(m.error());
    SnapshotBinding out;
    m->need("manifest", out.manifest, strict::digest);
    m->need("content_digest", out.content_digest, strict::digest);
    return m->result(out);
}

Read<SpaceEstimate> read_space(const Value& value) {
    auto m = Members::of(value, "struct SpaceEstimate", space_names);
    if (!m) return std::unexpected(m.error());
    SpaceEstimate out;
    m->need("cluster_bytes", out.cluster_bytes, strict::u64);
    m->need("free_bytes", out.free_bytes, strict::u64);
    m->need("peak_bytes", out.peak_bytes, strict::u64);
    m->need("final_change", out.final_change, strict::i64);
    return m->result(out);
}

// The object check comes first so that a non-object is refused as an invalid type naming the enum,
// instead of failing inside the tag lookup.
Read<Content> read_content(const Value& value) {
    if (!value.is_object()) return std::unexpected(strict::invalid_type(value, "internally tagged enum Content"));
    // The tag is read before the members are checked, so an unknown "from" is reported ahead of
    // any unknown member.
    auto variant = strict::tag_of(value, "from", content_variants);
    if (!variant) return std::unexpected(variant.error());
    // Index 0 is "file". tag_of returns only an index inside content_variants, so every other
    // index here is "bytes".
    if (*variant == 0) {
        // "from" is passed as the tag so that Members::of sets it aside and does not report it as
        // an unknown field.
        auto m = Members::of(value, "struct variant Content::File", file_names, "from");
        if (!m) return std::unexpected(m.error());
        content::File file;
        m->need("path", file.path, strict::text);
        return m->result(Content{std::move(file)});
    }
    auto m = Members::of(value, "struct variant Content::Bytes", bytes_names, "from");
    if (!m) return std::unexpected(m.error());
    content::Bytes bytes;
    m->need("hex", bytes.hex, strict::text);
    return m->result(Content{std::move(bytes)});
}

Read<NewFile> read_new_file(const Value& value) {
    auto m = Members::of(value, "struct NewFile", new_file_names);
    if (!m) return std::unexpected(m.error());
    NewFile out;
    m->need("size", out.size, strict::u64);
    m->need("sha256", out.sha256, strict::digest);
    // A refusal from read_content is stored by take as this record's value error, so it wins over
    // any missing member here.
    m->need("content", out.content, read_content);
    return m->result(std::move(out));
}

Read<ReelRevision> read_reel(const Value& value) {
    auto m = Members::of(value, "struct ReelRevision", reel_names);
    if (!m) return std::unexpected(m.error());
    ReelRevision out;
    m->need("reel", out.reel, strict::text);
    m->need("revision", out.revision, strict::u64);
    m->need("render_plan_digest", out.render_plan_digest, strict::text);
    return m->result(std::move(out));
}

Read<SettingsEdit> read_edit(const Value& value) {
    auto m = Members::of(value, "struct SettingsEdit", edit_names);
    if (!m) return std::unexpected(m.error());
    SettingsEdit out;
    m->need("key", out.key, strict::text);
    m->need("line", out.line, strict::u64);
    m->need("old", out.old_value, strict::text);
    m->need("new", out.new_value, strict::text);
    return m->result(std::move(out));
}

}  // namespace

// For "absent" the allowed names are empty, so {"state":"absent","size":1} is refused as "unknown
// field `size`, there are no fields".
Read<Expected> read_expected(const Value& value) {
    if (!value.is_object()) return std::unexpected(strict::invalid_type(value, "internally tagged enum Expected"));
    auto variant = strict::tag_of(value, "state", expected_variants);
    if (!variant) return std::unexpected(variant.error());
    if (*variant == 0) {
        auto m = Members::of(value, "struct variant Expected::Absent", {}, "state");
        if (!m) return std::unexpected(m.error());
        return Expected::absent();
    }
    auto m = Members::of(value, "struct variant Expected::Present", present_names, "state");
    if (!m) return std::unexpected(m.error());
    Expected::Present present;
    m->need("size", present.size, strict::u64);
    m->need("sha256", present.sha256, strict::digest);
    // If "size" is missing and "sha256" is bad, done reports the sha256 refusal. If both are
    // missing, only "size" is reported, because it is asked for first.
    return m->result(Expected{present});
}

// "reel", "replaces" and "sidecar" may be missing or null. "edits" and "consented" are required,
// so a target with no edits must still carry "edits": [].
Read<TargetPlan> read_target_plan(const Value& value) {
    auto m = Members::of(value, "struct TargetPlan", target_plan_names);
    if (!m) return std::unexpected(m.error());
    TargetPlan out;
    m->need("target", out.target, slot::read_target);
    m->need("expected", out.expected, read_expected);
    m->need("new", out.new_file, read_new_file);
    m->may("reel", out.reel, read_reel);
    // The lambda fixes the element type for strict::list. The first bad edit becomes this member's
    // refusal.
    m->need("edits", out.edits, [](const Value& v) { return strict::list<SettingsEdit>(v, read_edit); });
    m->may("replaces", out.replaces, read_writer);
    m->need("consented", out.consented, strict::boolean);
    m->may("sidecar", out.sidecar, strict::text);
    return m->result(std::move(out));
}

// The checks run in order: the object type, then the tag, then members allowed for that variant,
// then each member's value. The first failure ends the read.
Read<Line> read_line(const Value& value) {
    if (!value.is_object()) return std::unexpected(strict::invalid_type(value, "internally tagged enum Line"));
    auto variant = strict::tag_of(value, "line", line_variants);
    if (!variant) return std::unexpected(variant.error());
    switch (*variant) {
    case 0: {
        auto m = Members::of(value, "struct variant Line::Add", add_names, "line");
        if (!m) return std::unexpected(m.error());
        line::Add add;
        m->need("target", add.target, slot::read_target);
        m->need("size", add.size, strict::u64);
        m->need("sha256", add.sha256, strict::digest);
        return m->result(Line{add});
    }
    case 1: {
        auto m = Members::of(value, "struct variant Line::Replace", replace_names, "line");
        if (!m) return std::unexpected(m.error());
        line::Replace replace;
        m->need("target", replace.target, slot::read_target);
        m->need("old", replace.old_sha256, strict::digest);
        m->need("new", replace.new_sha256, strict::digest);
        // A missing or null writer reads as absent. "consented" is required even when there is no
        // writer.
        m->may("writer", replace.writer, read_writer);
        m->need("consented", replace.consented, strict::boolean);
        return m->result(Line{replace});
    }
    case 2: {
        auto m = Members::of(value, "struct variant Line::Untouched", untouched_names, "line");
        if (!m) return std::unexpected(m.error());
        line::Untouched untouched;
        m->need("path", untouched.path, strict::text);
        // Either optional member may be null. untouched_targets later skips lines whose sha256 is
        // absent.
        m->may("sha256", untouched.sha256, strict::digest);
        m->may("writer", untouched.writer, read_writer);
        return m->result(Line{std::move(untouched)});
    }
    // tag_of returns only 0 to 3, so the default case reads "macos_removes".
    default: {
        auto m = Members::of(value, "struct variant Line::MacosRemoves", removes_names, "line");
        if (!m) return std::unexpected(m.error());
        line::MacosRemoves removes;
        m->need("path", removes.path, strict::text);
        m->need("target", removes.target, slot::read_target);
        return m->result(Line{std::move(removes)});
    }
    }
}

// "format" is read as any string and "schema" through u32. Neither is compared here with
// plan_format or plan_schema.
Read<WritePlan> read_plan(const Value& value) {
    auto m = Members::of(value, "struct WritePlan", plan_names);
    if (!m) return std::unexpected(m.error());
    WritePlan out;
    m->need("format", out.format, strict::text);
    m->need("schema", out.schema, strict::u32);
    m->need("card_set", out.card_set, read_card_set);
    m->need("volume", out.volume, read_volume);
    m->need("snapshot", out.snapshot, read_snapshot);
    // Targets and lines keep their array order, which unconsented and untouched_targets rely on
    // for their own order.
    m->need("targets", out.targets, [](const Value& v) { return strict::list<TargetPlan>(v, read_target_plan); });
    m->need("lines", out.lines, [](const Value& v) { return strict::list<Line>(v, read_line); });
    m->need("space", out.space, read_space);
    return m->result(std::move(out));
}

// strict::parse refuses repeated members, so a member given twice fails here with parse's error
// before any record reader runs.
Read<WritePlan> read_plan(std::string_view text) {
    auto value = strict::parse(text);
    if (!value) return std::unexpected(value.error());
    return read_plan(*value);
}

}  // namespace tessal_card::plan::types
