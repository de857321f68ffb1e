#pragma once
// Source files for the source tests: made by sox and flac, by hand, or by the
// reel writer, and the independent checks run on them (sha256sum, and the
// decoded-audio digest computed by a python script from sox's samples).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/testing/audio_fixtures.hpp"
#include "morphagene/testing/reel_writing.hpp"
#include "store/sources/scan.hpp"

namespace tessal_store::sources::testing {

namespace fx = tessal_media::testing::fixtures;
using fx::Bytes;
using fx::TempDir;

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs sox with the arguments, which end with the output file.
inline void sox(const std::string& arguments) { fx::run("sox -D " + arguments); }

// A file of `seconds` of noise at the given shape; `encoding` adds sox options
// such as "-e floating-point".
inline std::filesystem::path noise_file(const TempDir& dir, const std::string& name, std::uint32_t rate,
                                        unsigned channels, unsigned bits, double seconds,
                                        const std::string& encoding = "") {
    const auto path = dir / name;
    sox("-n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) + " " +
        encoding + " " + quoted(path) + " synth " + std::to_string(seconds) + " whitenoise vol 0.7");
    return path;
}

inline std::string sha256sum(const std::filesystem::path& path) {
    return fx::run_output("sha256sum " + quoted(path)).substr(0, 64);
}

// The decoded-audio digest as a separate program computes it: the samples
// come from `sox FILE -t f64` for integer PCM, or straight from the data chunk
// of a float WAV file.
inline std::string python_decoded_digest(const std::filesystem::path& path, std::uint32_t rate,
                                         std::uint16_t channels, bool float_data_chunk) {
    static const char* script = R"PY(
import hashlib, struct, subprocess, sys
path, rate, channels, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
if mode == "sox":
    raw = subprocess.run(["sox", "-D", path, "-t", "f64", "-e", "floating-point", "-L", "-"],
                         capture_output=True, check=True).stdout
else:
    data = open(path, "rb").read()
    pos, bits, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            bits = struct.unpack("<H", data[pos + 22:pos + 24])[0]
        if cid == b"data":
            body = data[pos + 8:pos + 8 + size]
            break
        pos += 8 + size + (size & 1)
    code = "<f" if bits == 32 else "<d"
    raw = b"".join(struct.pack("<d", v) for (v,) in struct.iter_unpack(code, body))
frames = len(raw) // 8 // channels
h = hashlib.sha256(b"tessal.decoded-audio/1\0" + struct.pack("<IH", rate, channels) + raw + struct.pack("<Q", frames))
print(h.hexdigest())
)PY";
    const std::string command = "python3 -c '" + std::string(script) + "' " + quoted(path) + " " +
                                std::to_string(rate) + " " + std::to_string(channels) + " " +
                                (float_data_chunk ? "data" : "sox");
    return fx::run_output(command).substr(0, 64);
}

// Assesses against the module's reel format; the test fails on a verdict.
inline SourceFacts facts_of(const std::filesystem::path& path, const scan::StageHook& hook = {}) {
    auto assessed = scan::assess_open(path, ModuleFormat::reel(), hook);
    if (!assessed) throw std::runtime_error(path.string() + ": " + assessed.error().debug());
    return std::move(assessed->facts);
}

inline FileVerdict verdict_of(const std::filesystem::path& path, const scan::StageHook& hook = {}) {
    auto assessed = scan::assess_open(path, ModuleFormat::reel(), hook);
    if (assessed) throw std::runtime_error(path.string() + ": assessed, a verdict was expected");
    return assessed.error();
}

// A 16-byte fmt body and a data chunk of 32-bit float samples.
inline Bytes float_wave(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
    Bytes data;
    for (float v : samples) tessal_morphagene::testing::put_f32(data, v);
    Bytes chunks = fx::le_chunk("fmt ", fx::fmt_body(3, channels, rate, 32));
    fx::append(chunks, fx::le_chunk("data", data));
    return fx::riff("WAVE", chunks);
}

struct LabelText {
    std::uint32_t cue_id;
    std::string text;
};

// A reel written by the reel writer, with a LIST "adtl" chunk of labels after
// it when there are labels.
inline Bytes module_reel(std::uint64_t frames, std::vector<std::uint64_t> boundaries,
                         const std::vector<LabelText>& labels = {}, std::uint64_t seed = 7) {
    namespace mg = tessal_morphagene::testing;
    auto [bytes, written] = mg::write_reel(mg::markers_of(frames, std::move(boundaries)), mg::noise(frames, seed));
    if (labels.empty()) return bytes;
    Bytes list;
    fx::append(list, "adtl");
    for (const auto& label : labels) {
        Bytes body;
        fx::put_le32(body, label.cue_id);
        fx::append(body, std::string_view(label.text));
        body.push_back(0);
        fx::append(list, fx::le_chunk("labl", body));
    }
    fx::append(bytes, fx::le_chunk("LIST", list));
    mg::set_u32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return bytes;
}

// Sets a file's modification time to a fixed moment long past.
inline void backdate(const std::filesystem::path& path) {
    const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tessal_store::sources::testing
