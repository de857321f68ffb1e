/*
 * Builds, writes, reads back and removes the folder export's JSON receipt, and hashes exported
 * files. write turns ExportedFiles into a Record, and encode serialises it member by member in a
 * fixed order. write_side_file publishes those bytes: it creates a per-process temporary, writes
 * and flushes it, then renames it over the side file. read parses the side file through
 * reading::object_of within size_limit, requires the exact member count, and rebuilds each file
 * and settings entry with the checked helpers. hash_file streams a file through SHA-256 and
 * reports its size with the hex digest.
 */
#include "render/export/receipt.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "platform/sha256.hpp"
#include "render/export/io.hpp"
#include "render/export/side_file_reading.hpp"

namespace tessal_render::export_::receipt {

namespace {

namespace json = tessal_platform::json;
using tessal_platform::SysError;

constexpr std::size_t hash_piece = 1'048'576;

std::optional<FileRecord> file_record(const json::Value& v) {
    // Exactly four members are allowed, and each named lookup must succeed with the right type, so
    // any extra, missing or mistyped member fails. The width 8 given for slot keeps the uint8_t
    // cast below from wrapping: 33 reads and 300 does not.
    if (!v.is_object() || v.size() != 4) return std::nullopt;
    reading::Members m(v);
    auto name = m.text("name");
    auto slot = m.number("slot", 8);
    auto bytes = m.number("bytes", 64);
    auto sha256 = m.text("sha256");
    if (!name || !slot || !bytes || !sha256) return std::nullopt;
    return FileRecord{std::move(*name), static_cast<std::uint8_t>(*slot), *bytes, std::move(*sha256)};
}

std::optional<SettingsRecord> settings_record(const json::Value& v) {
    if (!v.is_object() || v.size() != 2) return std::nullopt;
    reading::Members m(v);
    auto bytes = m.number("bytes", 64);
    auto sha256 = m.text("sha256");
    if (!bytes || !sha256) return std::nullopt;
    return SettingsRecord{*bytes, std::move(*sha256)};
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& folder, const std::string& name) {
    // The leading dot hides the side file; for example, name "Live set r3" gives ".Live set
    // r3.tessal-export.json".
    return folder / fmt::format(".{}.tessal-export.json", name);
}

std::string encode(const Record& record) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_string("format", record.format);
    w.member("schema", record.schema);
    w.member_string("identity", record.identity);
    w.key("files");
    w.begin_array();
    for (const auto& f : record.files) {
        w.begin_object();
        w.member_string("name", f.name);
        w.member("slot", f.slot);
        w.key("bytes");
        w.unsigned_number(f.bytes);
        w.member_string("sha256", f.sha256);
        w.end_object();
    }
    w.end_array();
    w.key("settings");
    if (record.settings) {
        w.begin_object();
        w.key("bytes");
        w.unsigned_number(record.settings->bytes);
        w.member_string("sha256", record.settings->sha256);
        w.end_object();
    } else {
        // A missing settings record is written as an explicit null, so every receipt this writes
        // has five members; read also accepts the member being absent.
        w.raw("null");
    }
    w.end_object();
    // The trailing line feed is part of the exact bytes the tests compare; read tolerates trailing
    // blank space.
    out += '\n';
    return out;
}

std::expected<void, ExportError> write_side_file(const std::filesystem::path& folder, const std::string& name,
                                                 std::string_view bytes) {
    const std::filesystem::path final_path = path(folder, name);
    std::filesystem::path temporary = final_path;
    // The pid suffix keeps concurrent processes off each other's temporary. A leftover from this
    // same pid is unlinked first, because the O_EXCL open below would fail on it.
    temporary += fmt::format(".tmp-{}", static_cast<long>(::getpid()));
    ::unlink(temporary.c_str());

    // O_EXCL with O_CREAT refuses any existing name, a symbolic link included, so the bytes go
    // only into a file created here.
    auto file = tessal_platform::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file) return std::unexpected(io_error(IoStage::Create, file.error()));
    std::optional<IoKind> failed;
    if (auto written = io::write_all(file->get(), bytes); !written) failed = written.error();
    else if (auto flushed = tessal_platform::full_flush(file->get()); !flushed)
        failed = tessal_platform::io_kind_of_errno(flushed.error().code);
    // The descriptor is closed before the unlink or rename in both outcomes. A failure reports the
    // write's or flush's IoKind at the Write stage.
    file->reset();
    if (failed) {
        ::unlink(temporary.c_str());
        return std::unexpected(export_error::Io{*failed, IoStage::Write});
    }
    // rename swaps the new receipt in as one step, so a reader sees either the old whole file or
    // the new one. errno is saved before unlink can overwrite it.
    if (::rename(temporary.c_str(), final_path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(io_error(IoStage::Publish, SysError{err}));
    }
    return {};
}

std::expected<void, ExportError> write(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& identity, std::span<const ExportedFile> files,
                                       const std::optional<SettingsRecord>& settings) {
    Record record{std::string(format), schema, identity, {}, settings};
    // Each file's slot is stored by its number; the name, size and digest are copied as given.
    for (const auto& f : files) record.files.push_back({f.name, f.slot.number(), f.bytes, f.sha256});
    return write_side_file(folder, name, encode(record));
}

// The unlink result is ignored, so removing a missing side file, or removing it twice, reports
// nothing.
void remove(const std::filesystem::path& folder, const std::string& name) { ::unlink(path(folder, name).c_str()); }

std::expected<FileHash, SysError> hash_file(const std::filesystem::path& file_path) {
    // This open has no O_NOFOLLOW, so unlike read it follows a symbolic link.
    auto file = tessal_platform::open_file(file_path, O_RDONLY);
    if (!file) return std::unexpected(file.error());
    std::vector<std::uint8_t> buffer(hash_piece);
    tessal_platform::Sha256Hasher hasher;
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(file->get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(SysError{errno});
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        size += static_cast<std::uint64_t>(n);
    }
    // An empty file gives size 0 and the digest of no input.
    return FileHash{size, tessal_platform::to_hex(hasher.finish())};
}

std::optional<Record> read(const std::filesystem::path& file_path) {
    auto value = reading::object_of(file_path, size_limit);
    if (!value) return std::nullopt;
    const json::Value& v = *value;
    const bool has_settings = v.contains("settings");
    // Five members with settings and four without. Because every expected name must also be found,
    // the count rules out any unknown member.
    if (v.size() != (has_settings ? 5u : 4u)) return std::nullopt;
    reading::Members m(v);
    auto format_text = m.text("format");
    // schema must fit in 32 bits, so the cast below keeps its value; 4294967296 fails.
    auto schema_number = m.number("schema", 32);
    auto identity = m.text("identity");
    // format and schema are only type-checked here and are not compared with format and schema; a
    // receipt whose format is "f" still reads.
    if (!format_text || !schema_number || !identity || !v.contains("files") || !v["files"].is_array())
        return std::nullopt;
    Record record{std::move(*format_text), static_cast<std::uint32_t>(*schema_number), std::move(*identity), {}, {}};
    for (const auto& f : v["files"]) {
        auto file = file_record(f);
        if (!file) return std::nullopt;
        record.files.push_back(std::move(*file));
    }
    // "settings": null is treated like an absent member. Any other non-object value fails in
    // settings_record.
    if (has_settings && !v["settings"].is_null()) {
        record.settings = settings_record(v["settings"]);
        if (!record.settings) return std::nullopt;
    }
    return record;
}

}  // namespace tessal_render::export_::receipt
