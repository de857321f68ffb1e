#pragma once
// Assessing a source file: opened once, recognised by its first bytes, read
// whole for the SHA-256 of its bytes, decoded whole for the SHA-256 of its
// decoded audio, measured (peak, samples over full scale, DC offset), judged
// against the module's reel format, and checked not to have changed while
// all this happened.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "store/sources/compat.hpp"
#include "store/sources/facts.hpp"
#include "store/sources/io.hpp"

namespace tessal_store::sources::scan {

// The points at which an assessment calls its stage hook: after the file's
// bytes were hashed, and after its audio was decoded. Each is followed by
// the check that the file is unchanged.
enum class Stage { Hashed = 0, Decoded = 1 };
using StageHook = std::function<void(Stage)>;

// The facts, with the file still open (closed when this goes).
struct Assessed {
    SourceFacts facts;
    io::OpenFile file;
};

// An empty hook does nothing.
std::expected<Assessed, FileVerdict> assess_open(const std::filesystem::path& path, ModuleFormat module,
                                                 const StageHook& hook = {});

// One note when the file was read only up to its RIFF header's declared end.
std::vector<Note> notes_of(bool fallback, std::uint64_t declared_end, std::uint64_t file_length);

}  // namespace tessal_store::sources::scan
