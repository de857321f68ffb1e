/*
 * Turns a reel export's receipt into one line of JSON and back, and uses it to write the side file
 * and to recognise an earlier export. encode writes the members in a fixed order, with nested
 * "file" and "revision" objects. read parses a side file strictly through reading::object_of and
 * Members: it demands exactly 13 top-level members, and exactly 3 in each nested object. write
 * builds the record from the render receipt and hands the encoded text to
 * receipt::write_side_file. recognise reads the receipt, checks its format, schema and identity,
 * then hashes the reel again and compares it with the record.
 */
#include "render/export/reel_receipt.hpp"

#include <sys/stat.h>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "platform/utf8.hpp"
#include "render/export/receipt.hpp"
#include "render/export/side_file_reading.hpp"

namespace tessal_render::export_::reel_receipt {

namespace {

namespace json = tessal_platform::json;
namespace re = error::render_error;

// Every refusal in recognise reports this one error, so a foreign, altered or unreadable receipt
// looks to the caller like any other occupied destination.
ExportError taken() { return export_error::Destination{re::DestinationExists{}}; }

// Exactly three members are required, so an extra key or a missing one rejects the whole record;
// bytes may use all 64 bits, as FileRecord::bytes does.
std::optional<FileRecord> file_record(const json::Value& v) {
    if (!v.is_object() || v.size() != 3) return std::nullopt;
    reading::Members m(v);
    auto name = m.text("name");
    auto bytes = m.number("bytes", 64);
    auto sha256 = m.text("sha256");
    if (!name || !bytes || !sha256) return std::nullopt;
    return FileRecord{std::move(*name), *bytes, std::move(*sha256)};
}

// Each number is bounded to 32 bits before the cast, so the static_casts below cannot truncate.
std::optional<file::RevisionNumbers> revision_record(const json::Value& v) {
    if (!v.is_object() || v.size() != 3) return std::nullopt;
    reading::Members m(v);
    auto session = m.number("session", 32);
    auto reel = m.number("reel", 32);
    auto revision = m.number("revision", 32);
    if (!session || !reel || !revision) return std::nullopt;
    return file::RevisionNumbers{static_cast<std::uint32_t>(*session), static_cast<std::uint32_t>(*reel),
                                 static_cast<std::uint32_t>(*revision)};
}

}  // namespace

// Schema and the revision numbers go through member, while the 64-bit counts go through
// unsigned_number after an explicit key. read checks the 13 names and their count, not the order
// written here.
std::string encode(const Record& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_string("format", r.format);
    w.member("schema", r.schema);
    w.member_string("identity", r.identity);
    w.key("file");
    w.begin_object();
    w.member_string("name", r.file.name);
    w.key("bytes");
    w.unsigned_number(r.file.bytes);
    w.member_string("sha256", r.file.sha256);
    w.end_object();
    w.key("revision");
    w.begin_object();
    w.member("session", r.revision.session);
    w.member("reel", r.revision.reel);
    w.member("revision", r.revision.revision);
    w.end_object();
    w.member_string("plan_digest", r.plan_digest);
    w.member_string("audio_digest", r.audio_digest);
    w.member_string("renderer_profile", r.renderer_profile);
    w.member_string("src_profile", r.src_profile);
    w.member_string("writer_profile", r.writer_profile);
    w.member_bool("converted", r.converted);
    w.key("frames");
    w.unsigned_number(r.frames);
    w.key("splices");
    w.unsigned_number(r.splices);
    w.end_object();
    out += '\n';
    return out;
}

// The count is strict as well as the types: the 13 members that encode writes. An unknown extra
// member makes the receipt unreadable even when every known member is present.
std::optional<Record> read(const std::filesystem::path& path) {
    auto value = reading::object_of(path, receipt::size_limit);
    if (!value || value->size() != 13) return std::nullopt;
    const json::Value& v = *value;
    reading::Members m(v);
    Record r;
    auto format_text = m.text("format");
    auto schema_number = m.number("schema", 32);
    auto identity = m.text("identity");
    auto plan_digest = m.text("plan_digest");
    auto audio_digest = m.text("audio_digest");
    auto renderer = m.text("renderer_profile");
    auto src = m.text("src_profile");
    auto writer = m.text("writer_profile");
    auto converted = m.boolean("converted");
    auto frames = m.number("frames", 64);
    auto splices = m.number("splices", 64);
    // file and revision are checked for presence here, so v[...] below is only applied to members
    // that exist.
    if (!format_text || !schema_number || !identity || !plan_digest || !audio_digest || !renderer || !src || !writer ||
        !converted || !frames || !splices || !v.contains("file") || !v.contains("revision"))
        return std::nullopt;
    auto file_member = file_record(v["file"]);
    auto revision = revision_record(v["revision"]);
    if (!file_member || !revision) return std::nullopt;
    // Aggregate initialisation follows Record's declaration order. Reordering Record's fields
    // without reordering these lines either breaks the build or silently swaps fields of the same
    // type, such as the digests or profiles.
    return Record{std::move(*format_text), static_cast<std::uint32_t>(*schema_number),
                  std::move(*identity), std::move(*file_member),
                  *revision, std::move(*plan_digest),
                  std::move(*audio_digest), std::move(*renderer),
                  std::move(*src), std::move(*writer),
                  *converted, *frames,
                  *splices};
}

// The name is stored after lossy UTF-8 conversion, so the receipt stays valid UTF-8, which
// object_of insists on when reading. Size and hash come from the render receipt, not from reading
// the file again.
std::expected<void, ExportError> write(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& identity, const file::RevisionNumbers& revision,
                                       const tessal_render::receipt::RenderReceipt& render) {
    const Record record{std::string(format),
                        schema,
                        identity,
                        {tessal_platform::utf8::lossy(name), render.file_bytes, render.file_sha256},
                        revision,
                        render.plan_digest,
                        render.audio_digest,
                        render.renderer,
                        render.source_profile,
                        render.writer_profile,
                        render.converted,
                        render.frames,
                        render.splices};
    return receipt::write_side_file(folder, name, encode(record));
}

// The checks run in order: the receipt, then that the reel is a regular file, then a full rehash.
// Only a failure to read the reel becomes an Io Readback error; every other mismatch becomes
// taken().
std::expected<file::ReelExport, ExportError> recognise(const std::filesystem::path& folder, const std::string& name,
                                                       const std::string& identity) {
    auto record = read(receipt::path(folder, name));
    if (!record || record->format != format || record->schema != schema || record->identity != identity)
        return std::unexpected(taken());
    const std::filesystem::path file_path = folder / name;
    struct stat st {};
    // lstat does not follow a link, so a symbolic link at the reel's name is refused even when it
    // points at a matching file.
    if (::lstat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(taken());
    auto hashed = receipt::hash_file(file_path);
    if (!hashed) return std::unexpected(io_error(IoStage::Readback, hashed.error()));
    // Size and hash must both match; a file rewritten in place to the same length still fails on
    // the hash.
    if (hashed->bytes != record->file.bytes || hashed->sha256 != record->file.sha256) return std::unexpected(taken());
    // A failed folder flush is not an error here; it shows only as the synced flag of the result.
    const bool synced = tessal_platform::full_flush_folder(folder).has_value();
    // Size and hash in the result are the freshly computed ones, while the digests and revision
    // come from the receipt.
    return file::ReelExport{std::nullopt,
                            file_path,
                            tessal_platform::utf8::lossy(name),
                            std::move(hashed->sha256),
                            std::move(record->plan_digest),
                            std::move(record->audio_digest),
                            hashed->bytes,
                            record->revision,
                            synced,
                            true};
}

}  // namespace tessal_render::export_::reel_receipt
