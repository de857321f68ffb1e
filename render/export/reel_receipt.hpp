#pragma once
// The reel export's receipt: a hidden JSON side file beside an exported reel
// naming the export that made it, the file's size and SHA-256 and the render
// facts, by which a later export of the same revision recognises the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "render/export/error.hpp"
#include "render/export/file.hpp"
#include "render/receipt.hpp"

namespace tessal_render::export_::reel_receipt {

inline constexpr std::string_view format = "tessal.reel-export-receipt";
inline constexpr std::uint32_t schema = 1;

struct FileRecord {
    std::string name;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool operator==(const FileRecord&) const = default;
};

struct Record {
    std::string format;
    std::uint32_t schema = 0;
    std::string identity;
    FileRecord file;
    file::RevisionNumbers revision;
    std::string plan_digest;
    std::string audio_digest;
    std::string renderer_profile;
    std::string src_profile;
    std::string writer_profile;
    bool converted = false;
    std::uint64_t frames = 0;
    std::uint64_t splices = 0;
    bool operator==(const Record&) const = default;
};

// The receipt's one line: compact JSON in the members' order and a line feed.
std::string encode(const Record& record);
// The receipt at `path`, read strictly; none when unreadable.
std::optional<Record> read(const std::filesystem::path& path);

// Writes the side file of the reel `name` in `folder`, crash-safely.
std::expected<void, ExportError> write(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& identity, const file::RevisionNumbers& revision,
                                       const tessal_render::receipt::RenderReceipt& render);

// The earlier export of `name` in `folder` when its receipt names `identity`
// and the file still has the recorded size and SHA-256; otherwise the answer
// a taken destination gets. Flushes the folder; changes nothing else.
std::expected<file::ReelExport, ExportError> recognise(const std::filesystem::path& folder, const std::string& name,
                                                       const std::string& identity);

}  // namespace tessal_render::export_::reel_receipt
