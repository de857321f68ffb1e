#pragma once
// The sample reel: eight short sounds the host makes itself, kept as WAV files
// in a folder of their own so that every run imports byte-identical files.
// Each file's SHA-256 is recorded here; a missing file is made and written
// (only when the bytes made match their record), a present one is used only
// when it holds exactly the recorded bytes, and nothing there is ever
// replaced or removed. The worker's own steps are here; the reading and the
// commit are the import's.
#include "host/protocol/reel/import_read.hpp"
#include "host/protocol/reel/sample/bytes.hpp"
#include "platform/io_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::sample {

using tessal_platform::IoError;

struct Recipe {
    std::string_view name;    // the file is the name and ".wav"
    std::string_view digest;  // SHA-256 of every byte of the file, lowercase hexadecimal
    Routine routine;
    std::uint64_t seconds;
};

// In the order of the splices and of the job's rows.
extern const std::array<Recipe, 8> recipes;

// The complete file of a recipe.
std::expected<std::vector<std::uint8_t>, SynthesisError> file_bytes(const Recipe& recipe);

// A path that names something other than a regular file (a link, a folder, a FIFO).
struct NotRegularFile {
    bool operator==(const NotRegularFile&) const = default;
};
// What a sample file's place holds: its SHA-256 in 64 lowercase hexadecimal
// digits, or that it is not a regular file. A missing file is the failure
// NotFound. A final link is never followed, and the file is judged by what
// was opened, so a link or FIFO put there meanwhile is never read.
std::expected<std::variant<NotRegularFile, std::string>, IoError> file_sha256(const std::filesystem::path& path);

// What became of one file.
enum class Made : std::uint8_t {
    present,           // the place held the recorded bytes
    written,           // made and written now
    not_made,          // the folder is not usable, or reading, making or writing failed
    made_differently,  // the bytes made here are not the recorded ones; nothing written
    other_bytes,       // the place holds other bytes or is not a regular file; left alone
};

// The steps of writing one file, for tests that stop a writer at each.
enum class WriteStep : std::uint8_t { created, written, flushed, linked, unlinked, folder_flushed };
using StepHook = std::function<void(WriteStep)>;

// Whether the sample folder may be used, and then it exists.
bool prepare_folder(const std::filesystem::path& folder);

// Writes `bytes` as `folder`/`name` through a new hidden temporary file and a
// hard link that never replaces: written, present, other_bytes or not_made.
Made write_new(const std::filesystem::path& folder, std::string_view name, std::string_view digest,
               std::span<const std::uint8_t> bytes, const StepHook& hook = {});

// One file of the folder: judged by its digest, made when missing.
Made provide(const std::filesystem::path& folder, const Recipe& recipe, const StepHook& hook = {});

// The worker's own steps before the reading: the folder prepared and every
// file provided, in table order (all not_made when the folder is unusable).
std::array<Made, 8> provide_all(const std::filesystem::path& folder, const StepHook& hook = {});
// The reading's entries: the path of a present or written file, a refused
// entry named after the file otherwise.
std::vector<import::Prepared> entries(const std::filesystem::path& folder, const std::array<Made, 8>& made);

// The temporary name of attempt `n` for `name` in this process.
std::string temporary_name(std::string_view name, unsigned n);

}  // namespace tessal_host::protocol::reel::sample
