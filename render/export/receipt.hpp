#pragma once
// The folder export's receipt: a hidden JSON side file beside the exported
// folder naming the export and every file it holds, by which a later export
// of the same thing recognises the folder as unchanged. Also the side file's
// name, its crash-safe writing and the file hasher every export reads back with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.hpp"
#include "render/export/error.hpp"
#include "render/export/exported_file.hpp"

namespace tessal_render::export_::receipt {

inline constexpr std::string_view format = "tessal.export-receipt";
inline constexpr std::uint32_t schema = 1;
// Receipts larger than this are not read.
inline constexpr std::uint64_t size_limit = 1'048'576;

struct FileRecord {
    std::string name;
    std::uint8_t slot = 0;  // 1 to 32 when written; anything up to 255 reads
    std::uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const FileRecord&) const = default;
};

struct SettingsRecord {
    std::uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const SettingsRecord&) const = default;
};

struct Record {
    std::string format;
    std::uint32_t schema = 0;
    std::string identity;
    std::vector<FileRecord> files;
    std::optional<SettingsRecord> settings;  // null: no options.txt
    bool operator==(const Record&) const = default;
};

// The size and SHA-256 of a file as read.
struct FileHash {
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lowercase hex digits
    bool operator==(const FileHash&) const = default;
};

// "{folder}/.{name}.tessal-export.json"; `name` as the file system gives it.
std::filesystem::path path(const std::filesystem::path& folder, const std::string& name);

// The receipt's one line: compact JSON in the members' order and a line feed.
std::string encode(const Record& record);

// Writes the side file of `name` in `folder` through a temporary file that is
// flushed to the device and renamed over it. Io { Create | Write | Publish, .. }.
std::expected<void, ExportError> write(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& identity, std::span<const ExportedFile> files,
                                       const std::optional<SettingsRecord>& settings);

// Removes the side file of `name` in `folder`, if it can.
void remove(const std::filesystem::path& folder, const std::string& name);

// Reads the file at `path` (a link followed) to its end in 1 MiB pieces.
std::expected<FileHash, tessal_platform::SysError> hash_file(const std::filesystem::path& path);

// The receipt at `path`, read strictly; none when it is unreadable for any
// reason (not a regular file, too large, not UTF-8, not exactly the record's
// shape, or followed by anything but blank space).
std::optional<Record> read(const std::filesystem::path& path);

// What both receipts share: `bytes` written to the side file of `name` in
// `folder` through "{side file}.tmp-{pid}", flushed and renamed over it.
std::expected<void, ExportError> write_side_file(const std::filesystem::path& folder, const std::string& name,
                                                 std::string_view bytes);

}  // namespace tessal_render::export_::receipt
