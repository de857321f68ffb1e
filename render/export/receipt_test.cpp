// The two export receipts: their exact bytes, their strict readers, their
// crash-safe writing, and the file hasher.
#include <gtest/gtest.h>

#include <fstream>

#include "media/testing/audio_fixtures.hpp"
#include "render/export/receipt.hpp"
#include "render/export/reel_receipt.hpp"
#include "render/testing/export_fixtures.hpp"

namespace receipt_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace receipt = tessal_render::export_::receipt;
namespace reel_receipt = tessal_render::export_::reel_receipt;
namespace re = tessal_render::error::render_error;
namespace ee = tessal_render::export_::export_error;
using tessal_morphagene::slot::Slot;
using tessal_render::export_::ExportedFile;
using tessal_render::testing::names_in;

// These are placeholder digests of the right length. The reader stores sha256 as text, and the
// strict cases show it even accepts "x".
const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');
// This is the digest hash_file must report for an empty file.
const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Binary mode sends the exact bytes to the file, including trailing line feeds, invalid UTF-8 and
// a byte-order mark.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string text_of(const fs::path& path) {
    const auto bytes = fx::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// python3 reads it as JSON and gives back the members in file order.
std::string python_keys(const fs::path& path) {
    // Prints the top-level keys joined by commas. This checks both that a separate JSON parser
    // accepts the file and that the members come out in the written order. python3 must be
    // runnable.
    return fx::run_output("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(\",\".join(d))' '" +
                          path.string() + "'");
}

TEST(FolderReceipt, IsOneLineOfCompactJsonInTheMembersOrder) {
    fx::TempDir dir;
    // The side file's name keeps the spaces of the export name and adds a leading dot.
    EXPECT_EQ(receipt::path(dir.path(), "Live set r3"), dir / ".Live set r3.tessal-export.json");
    const std::vector<ExportedFile> files = {
        {*Slot::from_number(1), "mg1.wav", 1'234, sha_a, {}},
        {*Slot::from_number(10), "mga.wav", 56, sha_b, {}},
    };
    // The identity holds quotes and a slash to test escaping: the expected text has each quote as
    // \" and the slash left as it is.
    ASSERT_TRUE(receipt::write(dir.path(), "Live set r3", "card-set \"r3\"/7", files, std::nullopt));
    const fs::path side = dir / ".Live set r3.tessal-export.json";
    EXPECT_EQ(text_of(side),
              R"({"format":"tessal.export-receipt","schema":1,"identity":"card-set \"r3\"/7","files":[)"
              R"({"name":"mg1.wav","slot":1,"bytes":1234,"sha256":")" + sha_a + R"("},)"
              R"({"name":"mga.wav","slot":10,"bytes":56,"sha256":")" + sha_b + R"("}],"settings":null})" "\n");
    EXPECT_EQ(python_keys(side), "format,schema,identity,files,settings\n");
    // Only the side file is left, so the temporary was renamed rather than left behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".Live set r3.tessal-export.json"});

    auto read = receipt::read(side);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->identity, "card-set \"r3\"/7");
    EXPECT_EQ(read->files, (std::vector<receipt::FileRecord>{{"mg1.wav", 1, 1'234, sha_a}, {"mga.wav", 10, 56, sha_b}}));
    // A settings member written as null reads back as none.
    EXPECT_FALSE(read->settings);

    // With settings; written again over the old one, a stale temporary of
    // this process removed first.
    put(fs::path(side.string() + ".tmp-" + std::to_string(::getpid())), "stale");
    // This second write must succeed although a stale temporary of this pid exists, because
    // write_side_file unlinks it before the O_EXCL create.
    ASSERT_TRUE(receipt::write(dir.path(), "Live set r3", "id", {}, receipt::SettingsRecord{301, sha_b}));
    EXPECT_EQ(text_of(side), R"({"format":"tessal.export-receipt","schema":1,"identity":"id","files":[],)"
                             R"("settings":{"bytes":301,"sha256":")" + sha_b + "\"}}\n");
    // Neither the stale temporary nor the new one remains after the rename.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".Live set r3.tessal-export.json"});
    EXPECT_EQ(receipt::read(side)->settings, (receipt::SettingsRecord{301, sha_b}));

    receipt::remove(dir.path(), "Live set r3");
    // Removing an already removed side file must not fail or throw.
    receipt::remove(dir.path(), "Live set r3");
    EXPECT_TRUE(names_in(dir.path()).empty());
    // Writing into a missing folder fails at the Create stage with NotFound, because opening the
    // temporary there fails.
    EXPECT_EQ(receipt::write(dir / "missing", "x", "id", {}, std::nullopt).error(),
              tessal_render::testing::io_failure(tessal_platform::IoKind::NotFound, tessal_render::IoStage::Create));
}

TEST(FolderReceipt, TheReaderIsStrict) {
    fx::TempDir dir;
    const std::string file = R"({"name":"mg1.wav","slot":1,"bytes":5,"sha256":"x"})";
    // Builds a receipt with valid format, schema and identity around a given files array; tail is
    // spliced in after that array.
    auto body = [&](const std::string& files, const std::string& tail) {
        return R"({"format":"tessal.export-receipt","schema":1,"identity":"id","files":[)" + files + "]" + tail + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    // Member order and trailing blank space do not matter, and slot is bounded only by its 8 bits.
    // Extra, missing, repeated or mistyped members, a second JSON value, bad UTF-8, a byte-order
    // mark, an array and an empty file all fail.
    const Case cases[] = {
        {"settings null", body(file, R"(,"settings":null)") + "\n", true},
        {"no settings member", body(file, ""), true},
        {"members in another order", R"({"files":[],"identity":"id","settings":null,"schema":1,"format":"f"})", true},
        {"blank lines after", body(file, "") + "\n\n \t\r\n", true},
        {"slot 0 reads", body(R"({"name":"mg1.wav","slot":0,"bytes":5,"sha256":"x"})", ""), true},
        {"slot 33 reads", body(R"({"name":"mg1.wav","slot":33,"bytes":5,"sha256":"x"})", ""), true},
        {"slot 300", body(R"({"name":"mg1.wav","slot":300,"bytes":5,"sha256":"x"})", ""), false},
        {"a sixth member", body(file, R"(,"settings":null,"extra":1)"), false},
        {"a fifth file member", body(R"({"name":"mg1.wav","slot":1,"bytes":5,"sha256":"x","more":0})", ""), false},
        {"a file member missing", body(R"({"name":"mg1.wav","slot":1,"bytes":5})", ""), false},
        {"a third settings member", body(file, R"(,"settings":{"bytes":1,"sha256":"x","z":0})"), false},
        {"settings of another type", body(file, R"(,"settings":[])"), false},
        {"a member twice", body(file, R"(,"identity":"id")"), false},
        {"schema as text", R"({"format":"f","schema":"1","identity":"id","files":[]})", false},
        {"schema negative", R"({"format":"f","schema":-1,"identity":"id","files":[]})", false},
        {"schema with a fraction", R"({"format":"f","schema":1.0,"identity":"id","files":[]})", false},
        {"schema past 32 bits", R"({"format":"f","schema":4294967296,"identity":"id","files":[]})", false},
        {"no files", R"({"format":"f","schema":1,"identity":"id"})", false},
        {"a second value", body(file, "") + "\n{}", false},
        {"an array", "[]", false},
        {"not UTF-8", body(file, "") + "\xFF", false},
        {"a byte-order mark", "\xEF\xBB\xBF" + body(file, ""), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        put(dir / "r.json", c.text);
        // Each failure message names the case's label, so a broken case can be identified.
        EXPECT_EQ(receipt::read(dir / "r.json").has_value(), c.reads) << c.what;
    }
    // Size: exactly the limit reads, one byte more does not.
    std::string padded = body(file, "");
    // Spaces pad the receipt to exactly size_limit bytes. Trailing blank space is allowed, so only
    // the size decides the two outcomes below.
    padded += std::string(receipt::size_limit - padded.size(), ' ');
    put(dir / "r.json", padded);
    EXPECT_TRUE(receipt::read(dir / "r.json"));
    put(dir / "r.json", padded + " ");
    EXPECT_FALSE(receipt::read(dir / "r.json"));
    // A link to a good receipt is not read.
    put(dir / "good.json", body(file, ""));
    fs::create_symlink(dir / "good.json", dir / "link.json");
    EXPECT_TRUE(receipt::read(dir / "good.json"));
    // A symbolic link is refused even though its target is a good receipt.
    EXPECT_FALSE(receipt::read(dir / "link.json"));
    EXPECT_FALSE(receipt::read(dir / "missing.json"));
    // A directory is not a regular file, so it does not read.
    EXPECT_FALSE(receipt::read(dir.path()));
}

TEST(FolderReceipt, HashesFilesToTheirEnd) {
    fx::TempDir dir;
    put(dir / "empty", "");
    EXPECT_EQ(receipt::hash_file(dir / "empty"), (receipt::FileHash{0, empty_sha}));
    // Three full 1 MiB pieces plus 17 bytes make the last read a partial one, which must still be
    // counted and hashed.
    std::string big(3 * 1'048'576 + 17, 'x');
    put(dir / "big", big);
    EXPECT_EQ(receipt::hash_file(dir / "big"), (receipt::FileHash{big.size(), tessal_platform::sha256_hex(big)}));
    fs::create_symlink(dir / "big", dir / "link");  // a link is followed
    EXPECT_EQ(receipt::hash_file(dir / "link")->bytes, big.size());
    // The error carries the failing call's errno: ENOENT for a missing path and EISDIR for a
    // directory.
    EXPECT_EQ(receipt::hash_file(dir / "missing").error().code, ENOENT);
    EXPECT_EQ(receipt::hash_file(dir.path()).error().code, EISDIR);
}

// A render receipt with fixed profile strings and counts. Only the file digest and size vary, so
// the receipt can be made to describe a given file's bytes.
tessal_render::receipt::RenderReceipt render_receipt(const std::string& sha, std::uint64_t bytes) {
    tessal_render::receipt::RenderReceipt r;
    r.format = "tessal.render-receipt/1";
    r.plan_digest = std::string(64, '1');
    r.audio_digest = std::string(64, '2');
    r.renderer = "tessal-render-v1";
    r.source_profile = "velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2";
    r.writer_profile = "mg204-reel-w1";
    r.converted = true;
    r.file_sha256 = sha;
    r.file_bytes = bytes;
    r.frames = 48'000;
    r.splices = 3;
    return r;
}

TEST(ReelReceipt, IsOneLineOfCompactJsonInTheMembersOrder) {
    fx::TempDir dir;
    const std::string identity = "tessal.reel-export/1:7:2:19:" + std::string(64, '1') + ":float";
    // The file name has a non-ASCII letter, and it appears as raw UTF-8 both in the side file's
    // name and inside its JSON.
    ASSERT_TRUE(reel_receipt::write(dir.path(), "Tåke.wav", identity, {7, 2, 19}, render_receipt(sha_a, 1'000)));
    const fs::path side = dir / ".Tåke.wav.tessal-export.json";
    EXPECT_EQ(text_of(side),
              R"({"format":"tessal.reel-export-receipt","schema":1,"identity":")" + identity +
                  R"(","file":{"name":"Tåke.wav","bytes":1000,"sha256":")" + sha_a +
                  R"("},"revision":{"session":7,"reel":2,"revision":19},"plan_digest":")" + std::string(64, '1') +
                  R"(","audio_digest":")" + std::string(64, '2') +
                  R"(","renderer_profile":"tessal-render-v1",)"
                  R"("src_profile":"velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2",)"
                  R"("writer_profile":"mg204-reel-w1","converted":true,"frames":48000,"splices":3})" "\n");
    // The thirteen members must appear in exactly this order.
    EXPECT_EQ(python_keys(side), "format,schema,identity,file,revision,plan_digest,audio_digest,renderer_profile,"
                                 "src_profile,writer_profile,converted,frames,splices\n");
    auto read = reel_receipt::read(side);
    ASSERT_TRUE(read);
    // The revision numbers passed to write read back unchanged.
    EXPECT_EQ(read->revision, (tessal_render::export_::file::RevisionNumbers{7, 2, 19}));
    EXPECT_EQ(read->file, (reel_receipt::FileRecord{"Tåke.wav", 1'000, sha_a}));
    EXPECT_TRUE(read->converted);
}

TEST(ReelReceipt, RecognisesOnlyThisExportUnchanged) {
    fx::TempDir dir;
    const std::string identity = "tessal.reel-export/1:1:1:1:" + std::string(64, '1');
    const std::string audio = "not really a reel, but bytes all the same";
    const std::string sha = tessal_platform::sha256_hex(audio);
    put(dir / "take.wav", audio);
    // Writes a fresh reel receipt for take.wav whose size and digest match the file's current
    // bytes.
    auto write = [&] { ASSERT_TRUE(reel_receipt::write(dir.path(), "take.wav", identity, {1, 1, 1}, render_receipt(sha, audio.size()))); };
    const fs::path side = dir / ".take.wav.tessal-export.json";
    // Every refusal below must produce this one error.
    const tessal_render::export_::ExportError taken = ee::Destination{re::DestinationExists{}};
    EXPECT_EQ(taken.text(), "The folder cannot be made there: DestinationExists.");

    write();
    auto found = reel_receipt::recognise(dir.path(), "take.wav", identity);
    ASSERT_TRUE(found) << found.error().text();
    // The receipt matches, so recognise reports the file as already exported. It returns no
    // receipt value, sets parent_synced, and gives back the written path, digest, size, plan
    // digest and revision.
    EXPECT_TRUE(found->already_exported);
    EXPECT_FALSE(found->receipt);
    EXPECT_TRUE(found->parent_synced);
    EXPECT_EQ(found->path, dir / "take.wav");
    EXPECT_EQ(found->sha256, sha);
    EXPECT_EQ(found->bytes, audio.size());
    EXPECT_EQ(found->plan_digest, std::string(64, '1'));
    EXPECT_EQ(found->revision, (tessal_render::export_::file::RevisionNumbers{1, 1, 1}));
    // An identity that differs only by a suffix is still refused.
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity + ":float").error(), taken);

    // Changes to the side file, each made from a fresh receipt.
    const std::string good = text_of(side);
    // Replaces the first occurrence of from in a copy of the good text, so cases never build on
    // each other.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        bool matches;
    };
    // Trailing blank lines and a different recorded file name still match, so the test shows that
    // name is not compared. An extra, missing, repeated or mistyped member, another schema or
    // format, a wrong size or a second value are refused.
    const Case cases[] = {
        {"blank lines after", good + "\n\n", true},
        {"another file name", edited("\"name\":\"take.wav\"", "\"name\":\"other.wav\""), true},
        {"a fourteenth member", edited(",\"splices\":3", ",\"splices\":3,\"more\":1"), false},
        {"schema 2", edited("\"schema\":1", "\"schema\":2"), false},
        {"another format", edited("reel-export-receipt", "export-receipt"), false},
        {"a member missing", edited(",\"splices\":3", ""), false},
        {"converted as text", edited("\"converted\":true", "\"converted\":\"true\""), false},
        {"a revision member more", edited("\"revision\":1}", "\"revision\":1,\"x\":1}"), false},
        {"a member twice", edited(",\"splices\":3", ",\"splices\":3,\"frames\":48000"), false},
        {"another size", edited("\"bytes\":" + std::to_string(audio.size()), "\"bytes\":1"), false},
        {"a second value", good + "{}", false},
    };
    for (const auto& c : cases) {
        put(side, c.text);
        auto got = reel_receipt::recognise(dir.path(), "take.wav", identity);
        EXPECT_EQ(got.has_value(), c.matches) << c.what;
        // Each refused receipt is reported as the destination existing, not as a separate parse
        // error.
        if (!c.matches) {
            EXPECT_EQ(got.error(), taken) << c.what;
        }
    }
    // Trailing line feeds alone would be accepted, so only the size makes this refusal.
    put(side, good + std::string(receipt::size_limit - good.size() + 1, '\n'));
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity).error(), taken);  // 1,048,577 bytes
    fs::remove(side);
    // With the side file gone, recognise refuses the existing take.wav.
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity).error(), taken);
    put(dir / "kept.json", good);
    // A side file that is a symbolic link to a good receipt is refused.
    fs::create_symlink(dir / "kept.json", side);
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity).error(), taken);
    fs::remove(side);

    // Changes to the exported file.
    write();
    // The size stays the same, so a refusal here shows that the content itself is checked and not
    // only the length.
    put(dir / "take.wav", std::string(audio).replace(0, 1, "N"));  // one byte edited
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity).error(), taken);
    put(dir / "real.wav", audio);
    fs::remove(dir / "take.wav");
    // take.wav becomes a link to a file with identical bytes and is still refused, so a link is
    // not accepted in place of the exported file.
    fs::create_symlink(dir / "real.wav", dir / "take.wav");
    EXPECT_EQ(reel_receipt::recognise(dir.path(), "take.wav", identity).error(), taken);
}

}  // namespace

}  // namespace receipt_test
