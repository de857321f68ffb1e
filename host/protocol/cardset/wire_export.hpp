#pragma once
// The answers about an export: whether one started, how it stands, and what
// a finished one came to (the folder's leaf name, one line per slot file and
// what became of the settings).
#include "host/protocol/cardset/wire.hpp"

#include <vector>

namespace tessal_host::protocol::cardset::wire::export_ {

struct FileInfo {
    std::uint8_t slot = 0;
    text::Detail name = text::Detail::lossy("");
    std::uint32_t bytes = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
    bool operator==(const FileInfo&) const = default;
};

namespace settings_exported {
struct NoProfile { bool operator==(const NoProfile&) const = default; };
struct NotApplied { bool operator==(const NotApplied&) const = default; };
struct Patched { std::uint32_t bytes; std::string sha256; bool operator==(const Patched&) const = default; };
}  // namespace settings_exported
using SettingsExported =
    std::variant<settings_exported::NoProfile, settings_exported::NotApplied, settings_exported::Patched>;

struct Published {
    std::string folder;  // a leaf name
    std::vector<FileInfo> files;
    SettingsExported settings;
    bool parent_synced = false;
    bool already_published = false;
    bool operator==(const Published&) const = default;
};
// `exported`, or `refused` with why.
using Exported = std::variant<Published, Reason>;

struct Started {
    std::uint32_t job = 0;
    std::uint16_t reels = 0;
    bool operator==(const Started&) const = default;
};
using ExportStarted = std::variant<Started, Reason>;

namespace progress {
struct Working { std::uint16_t done = 0; std::uint16_t total = 0; bool operator==(const Working&) const = default; };
struct Done { Exported result; bool operator==(const Done&) const = default; };
struct Cancelled { bool operator==(const Cancelled&) const = default; };
struct Unknown { bool operator==(const Unknown&) const = default; };
}  // namespace progress
using ExportProgress = std::variant<progress::Working, progress::Done, progress::Cancelled, progress::Unknown>;

void write(Writer& w, const ExportStarted& started);
void write(Writer& w, const ExportProgress& progress);
void write(Writer& w, const Exported& exported);

Json export_started_schema(Generator& gen);
Json export_progress_schema(Generator& gen);

}  // namespace tessal_host::protocol::cardset::wire::export_
