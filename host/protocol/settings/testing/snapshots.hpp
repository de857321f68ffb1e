#pragma once
// Snapshots of cards stored by the snapshot store's own code, for the tests
// and benchmarks of the settings memory.
#include "store/snapshots/builder.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessal_host::protocol::settings::samples {

struct CardSnapshot {
    std::string label = "MGCARD";
    std::uint64_t taken_at_unix_ms = 1'700'000'000'000;
    std::optional<std::string> options = {};  // the bytes of options.txt; none: the card had none
    std::string options_name = "options.txt";
    bool options_is_folder = false;          // a folder of that name instead
    bool partial = false;                    // the capture lost the volume
    std::vector<std::string> other_files = {};  // root files holding their own names
    std::string uuid = "4D470001-0000-0000-0000-000004000000";
};

// Stores the files' bytes as blobs and the manifest; its identifier, or why not.
inline std::expected<tessal_store::snapshots::Sha256, std::string> store_snapshot(
    const tessal_store::snapshots::SnapshotStore& store, const CardSnapshot& card) {
    namespace snapshots = tessal_store::snapshots;
    snapshots::SnapshotBuilder builder({card.uuid, 64ull << 20, "msdos", card.label, true});
    const auto put = [&](const std::string& name, const std::string& bytes) -> std::expected<void, std::string> {
        auto writer = store.blobs.writer();
        if (!writer) return std::unexpected(writer.error().text());
        if (auto w = writer->write(bytes); !w) return std::unexpected(w.error().text());
        auto blob = std::move(*writer).commit();
        if (!blob) return std::unexpected(blob.error().text());
        builder.file(name, bytes.size(), blob->sha256);
        return {};
    };
    if (card.options_is_folder) builder.directory(card.options_name);
    else if (card.options) {
        if (auto p = put(card.options_name, *card.options); !p) return std::unexpected(p.error());
    }
    for (const auto& name : card.other_files)
        if (auto p = put(name, name); !p) return std::unexpected(p.error());
    if (card.partial) builder.reasons.push_back(snapshots::manifest::reason::VolumeLost{"the card left"});
    auto id = store.save(std::move(builder).seal(card.taken_at_unix_ms));
    if (!id) return std::unexpected(id.error().text());
    return *id;
}

}  // namespace tessal_host::protocol::settings::samples
