#pragma once
// Helpers of the stream decoder tests: their fixture, decoding a whole file,
// reference samples from the real tools, and patching fields of FLAC files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/decoding/stream_decoder.hpp"
#include "media/testing/audio_fixtures.hpp"

namespace tessal_media::testing::fixtures {

// The stream decoder tests' fixture: a fresh folder, and p(name) for a path in it.
class Decoder : public ::testing::Test {
protected:
    std::string p(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

struct Decoded {
    std::vector<double> samples;
    std::uint64_t blocks = 0;
    std::optional<decoding::DecodeError> error;  // the failure that ended the decoding, if any
};

// Reads blocks until the end or a failure, checking that blocks follow on.
Decoded decode_rest(decoding::StreamDecoder& d);
Decoded decode_file(const std::filesystem::path& path);

// flac -d to a WAV, read back by sox: the reference samples of a FLAC file.
std::vector<double> flac_reference(const std::filesystem::path& flac);

void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& what);

// A FLAC file made by sox and flac; answers its path.
std::filesystem::path make_flac(const TempDir& dir, const std::string& name, const std::string& sox_format,
                                const std::string& flac_options, const std::string& synth = "synth 2 noise");

void patch(const std::filesystem::path& path, std::size_t at, const Bytes& bytes);
// The 36-bit total of a FLAC file's STREAMINFO (file bytes 21 to 25).
void set_flac_total(const std::filesystem::path& path, std::uint64_t total);

}  // namespace tessal_media::testing::fixtures
