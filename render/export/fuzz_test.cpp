// Damaged receipts reach both readers: each is read, or unreadable (for the
// reel export: recognised, or the destination counts as taken), never a
// crash; whatever the folder reader accepts writes back to itself.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "render/export/receipt.hpp"
#include "render/export/reel_receipt.hpp"
#include "render/testing/export_fixtures.hpp"

namespace export_fuzz_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace receipt = tessal_render::export_::receipt;
namespace reel_receipt = tessal_render::export_::reel_receipt;
namespace re = tessal_render::error::render_error;
namespace ee = tessal_render::export_::export_error;

// Replaces the file's contents with the exact bytes, in binary mode so no line-end conversion
// happens.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// JSON's own bytes and some that make texts, numbers and nesting go wrong.
constexpr std::string_view tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-0", "1e3",
                                       "18446744073709551616", "\"slot\":", "\"files\":[]", "\xC3", "\xFF", " ", "\n",
                                       "\"\\u0000\"", "[[[[[[[[", "0.5"};

// Applies one to three random edits, stopping early if the text becomes empty, since `at` needs a
// non-empty text.
std::string mutated(std::string text, std::mt19937_64& rng) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits && !text.empty(); ++k) {
        // One position per edit; all edits below act at or after it.
        const std::size_t at = rng() % text.size();
        switch (rng() % 6) {
        // Flips one bit of one byte, which can yield invalid UTF-8 or a broken token.
        case 0: text[at] = static_cast<char>(text[at] ^ (1 << (rng() % 8))); break;
        // Removes one to eight bytes; erase clamps the count at the text's end.
        case 1: text.erase(at, 1 + rng() % 8); break;
        // Inserts one of the tokens above, so brackets, quotes and out-of-range numbers are tried.
        case 2: text.insert(at, tokens[rng() % std::size(tokens)]); break;
        // Cuts the text at `at`, leaving an unfinished document.
        case 3: text.resize(at); break;
        case 4: {  // repeat a stretch
            const std::size_t length = 1 + rng() % 40;
            // substr clamps at the end, so near the tail fewer than `length` bytes are repeated.
            text.insert(at, text.substr(at, length));
            break;
        }
        default: {  // a digit changed, so numbers grow, shrink or change width
            // Changes the first digit at or after `at`; if none follows, the edit does nothing.
            const std::size_t digit = text.find_first_of("0123456789", at);
            if (digit != std::string::npos) text[digit] = static_cast<char>('0' + rng() % 10);
            break;
        }
        }
    }
    return text;
}

// The fixed seed makes every round repeatable, and SCOPED_TRACE names the round in any failure.
TEST(ExportReceiptFuzz, DamagedReceiptsAreReadOrRefusedNeverACrash) {
    fx::TempDir dir;
    const std::string audio(4'000, 'a');
    put(dir / "take.wav", audio);
    const std::string sha = tessal_platform::sha256_hex(audio);
    const std::string identity = "tessal.reel-export/1:1:2:3:" + std::string(64, '7');

    tessal_render::receipt::RenderReceipt render;
    render.plan_digest = std::string(64, '7');
    render.audio_digest = std::string(64, '8');
    render.renderer = "tessal-render-v1";
    render.source_profile = "velmar";
    render.writer_profile = "mg204-reel-w1";
    render.file_sha256 = sha;
    render.file_bytes = audio.size();
    // A valid reel receipt for take.wav is written once, and its bytes serve as the base for every
    // mutation.
    ASSERT_TRUE(reel_receipt::write(dir.path(), "take.wav", identity, {1, 2, 3}, render));
    const fs::path reel_side = dir / ".take.wav.tessal-export.json";
    const auto reel_bytes = fx::read_file(reel_side);
    const std::string reel_good(reel_bytes.begin(), reel_bytes.end());

    // A valid folder record with two files and settings, encoded to the text that is mutated.
    receipt::Record folder_record{"tessal.export-receipt", 1, "set", {{"mg1.wav", 1, 10, sha}, {"mga.wav", 10, 20, sha}},
                                  receipt::SettingsRecord{30, sha}};
    const std::string folder_good = receipt::encode(folder_record);
    const fs::path folder_side = dir / "folder.json";

    const std::uint64_t seed = 19'031;
    std::mt19937_64 rng(seed);
    int read = 0, recognised = 0;
    for (int round = 0; round < 2'000; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        const std::string folder_text = mutated(folder_good, rng);
        put(folder_side, folder_text);
        // Whatever the reader accepts must encode and read back to an equal record.
        if (auto got = receipt::read(folder_side)) {
            ++read;
            put(dir / "again.json", receipt::encode(*got));
            EXPECT_EQ(receipt::read(dir / "again.json"), got);
        }

        put(reel_side, mutated(reel_good, rng));
        // Recognition may succeed only with take.wav's real hash; any other outcome must be
        // exactly DestinationExists.
        auto got = reel_receipt::recognise(dir.path(), "take.wav", identity);
        if (got) {
            ++recognised;
            EXPECT_EQ(got->sha256, sha);
        } else {
            EXPECT_EQ(got.error(), tessal_render::export_::ExportError{ee::Destination{re::DestinationExists{}}});
        }
    }
    // The mutations leave some receipts whole enough to be read.
    EXPECT_GT(read, 0);
    EXPECT_GT(recognised, 0);
    std::printf("folder receipts read: %d of 2000; reel receipts recognised: %d of 2000\n", read, recognised);
}

}  // namespace

}  // namespace export_fuzz_test
