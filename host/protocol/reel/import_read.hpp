#pragma once
// The reading half of an import-like job: each file registered by content in
// the job's own copy of the registry and made into splices, or refused with
// its problem. Nothing here touches the reel session.
#include "host/protocol/reel/import.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"
#include "store/sources/registry.hpp"
#include "store/sources/splices.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::import {

using tessal_store::sources::SourceRegistry;

// What one file read successfully gives the commit.
struct Made {
    struct Splice {
        tessal_reel::SpliceLabel label;
        std::vector<tessal_reel::Span> spans;
    };
    std::vector<Splice> splices;  // in order
    bool own_reel = false;        // a Morphagene reel: it may become a reel of its own
    std::optional<std::string> reel_name;  // its name when it is a reel of its own and has a valid one
    std::uint32_t source = 0;              // the source it became or already was, capped
    bool already_known = false;
};

// One entry to read: a path, or a file refused before reading.
struct Refused {
    text::Label name;
    ImportProblem problem = ImportProblem::other;
};
using Prepared = std::variant<std::filesystem::path, Refused>;

// What the reading gives: a row per entry (a placeholder for each file read)
// and, per file read, its row's index and what it made.
struct ReadResult {
    ImportRows rows;
    std::vector<std::pair<std::size_t, Made>> made;
};

// The import's limits for every file: the reel target's frame limit and rate.
inline constexpr tessal_store::sources::ModuleFormat limits = tessal_store::sources::ModuleFormat::reel();

// The row name of a path: its last component as text (invalid UTF-8
// replaced), made a label; empty when the path ends in ".." or is the root.
text::Label row_name(const std::filesystem::path& path);

// Imports one file into `registry`.
std::expected<Made, ImportProblem> import_one(SourceRegistry& registry, const std::filesystem::path& path);

// The problem of a refusal of the source store.
ImportProblem problem_of(const tessal_store::sources::ImportError& error);
ImportProblem problem_of(const tessal_store::sources::RegistryError& error);

// Called before each entry is read, with its index; the job uses it to fail
// on purpose in tests. Empty in the running host.
using BeforeEntry = std::function<void(std::size_t)>;

// Reads the entries in order into `registry`, raising `done` after each row;
// none when the cancel flag was seen before an entry or at the end. A file on
// a Morphagene card is copied to this computer and bound there (card_audio);
// its row says so.
std::optional<ReadResult> read_files(SourceRegistry& registry, const std::vector<Prepared>& entries,
                                     std::atomic<std::uint32_t>& done, const std::atomic<bool>& cancel,
                                     const std::optional<std::filesystem::path>& sources_folder,
                                     const BeforeEntry& before_entry = {});

}  // namespace tessal_host::protocol::reel::import
