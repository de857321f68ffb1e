#pragma once
// Test helpers over real audio files: a folder of the test's own, files made
// by sox or written as 32-bit float WAV, and a reel session whose reel holds
// those files, imported the way the import job imports them.
#include "host/protocol/reel/import_read.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessal_host::protocol::reel::testing {

// `sox -D -n OPTIONS PATH EFFECTS`; the path.
inline std::string sox(const std::filesystem::path& path, const std::string& options, const std::string& effects) {
    const std::string command = "sox -D -n " + options + " '" + path.string() + "' " + effects;
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
    return path.string();
}

// A 48 kHz stereo WAV of 32-bit float samples, both channels alike.
inline std::string float_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data = static_cast<std::uint32_t>(samples.size() * 8);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(2);
    u32(48'000);
    u32(48'000 * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(data);
    for (float s : samples) {
        out.write(reinterpret_cast<const char*>(&s), 4);
        out.write(reinterpret_cast<const char*>(&s), 4);
    }
    return path.string();
}

// A session whose current reel holds one splice per file, in order.
inline session::ReelSession session_of(const std::vector<std::string>& files) {
    auto s = session::ReelSession::made([](audition::stage::StagedRevision) {}, [](std::vector<session::Staged>) {});
    auto registry = s.registry.clone();
    std::vector<import::Prepared> entries(files.begin(), files.end());
    std::atomic<std::uint32_t> done{0};
    std::atomic<bool> cancel{false};
    auto read = import::read_files(registry, entries, done, cancel, std::nullopt);
    if (!read) throw std::runtime_error("the files did not read");
    s.commit_import(std::move(read->rows), std::move(read->made), std::move(registry), false, false);
    if (s.arrangement.current().splices().size() != files.size()) throw std::runtime_error("a file was refused");
    return s;
}

}  // namespace tessal_host::protocol::reel::testing
