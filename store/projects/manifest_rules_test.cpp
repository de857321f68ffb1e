// One small file per reading rule: the base file with one thing changed,
// and the exact path and message of the refusal.
#include "store/projects/manifest.hpp"

#include <gtest/gtest.h>

#include "store/projects/testing/base_file.hpp"

namespace tessal_store::projects::manifest_rules_test {
namespace {

using namespace testing;

// A textual edit of the base file. `from` must match its exact bytes, with canonical member order
// and no spaces, and the result need not be valid JSON.
struct Change {
    std::string from;
    std::string to;
};

// One rule: the edits that break the base file, and the refusal the reader must give for exactly
// that file.
struct Rule {
    std::vector<Change> changes;  // applied in order, each to its first occurrence
    // A dotted path with bracketed indices, compared exactly. Type faults of top-level members
    // carry a "manifest." prefix, while rule faults such as a zero revision name the bare member.
    std::string path;
    // Compared exactly, including the capitals and trailing period some card set messages carry,
    // so any rewording in the reader must be mirrored here.
    std::string message;
};

// Each edit sees the text left by the edits before it, so a later edit can match text an earlier
// one put in. When `from` is not found, the result is "missing: " followed by the lost pattern.
// That text is not JSON, so a stale edit cannot quietly test the unchanged base file instead.
std::string changed(const std::vector<Change>& changes) {
    std::string text = base_file();
    for (const Change& c : changes) {
        const auto at = text.find(c.from);
        if (at == std::string::npos) return "missing: " + c.from;
        // Only the first match is replaced, so `{"id":1,"locator"` reaches the first source alone.
        // To reach a later item, a rule matches text unique to it, such as `{"id":2,"locator"` for
        // items[1].
        text.replace(at, c.from.size(), c.to);
    }
    return text;
}

// Every rule runs even when an earlier one fails, and only a refusal of the Invalid kind can pass.
void expect_rules(const std::vector<Rule>& rules) {
    for (const Rule& rule : rules) {
        const std::string file = changed(rule.changes);
        auto read = decode_manifest(file, "/p/Song.tessal");
        // read.error() is touched only when the read failed. get_if gives null when the refusal
        // holds another alternative, which then fails just like an accepted file.
        const auto* invalid = read ? nullptr : std::get_if<ManifestRefusal::Invalid>(&read.error().value);
        if (!invalid) {
            // The report shows "read" for an accepted file, or the variant index of the wrong
            // refusal kind, followed by the whole changed file.
            ADD_FAILURE() << rule.path << ": " << rule.message << " was "
                          << (read ? std::string("read") : std::to_string(read.error().value.index())) << "\n"
                          << file;
            continue;
        }
        // Path and message are checked apart, each failure tagged with the other so the rule at
        // fault can be found.
        EXPECT_EQ(invalid->path, rule.path) << rule.message;
        EXPECT_EQ(invalid->message, rule.message) << rule.path;
    }
}

// The first span of the first splice of the first reel; its source has 2 channels, as the mapping
// rules below show.
const std::string span0 = "reels.items[0].splices[0].spans[0]";
const std::string span1 = "reels.items[0].splices[1].spans[0]";  // the channel pair on 4 channels

// Top-level rules. The schema number decides which members are allowed: at schema 1 card_sets is
// unexpected, and at schema 2 a renamed card_setz is. With "extra" and "another" both added, only
// "another" is named. The revision must be a plain integer: 7.0 and 7e0 are refused like -7, and
// so is 18446744073709551616, one above the largest unsigned 64-bit number.
TEST(ManifestRules, TheFileAsAWhole) {
    // The project id must be exactly 32 lowercase hexadecimal digits; upper case and a short
    // string both draw the same message.
    expect_rules({
        {{{R"("schema":3)", R"("schema":1)"}}, "manifest", "unexpected member card_sets"},
        {{{R"("schema":3)", R"("schema":2)"}, {R"(,"card_sets":{"items":[)", R"(,"card_setz":{"items":[)"}},
         "manifest", "unexpected member card_setz"},
        {{{R"("revision":7,)", ""}}, "manifest", "missing member revision"},
        {{{R"("revision":7,)", R"("revision":7,"extra":1,"another":2,)"}}, "manifest", "unexpected member another"},
        {{{R"("project":"00112233445566778899aabbccddeeff")", R"("project":"00112233445566778899AABBCCDDEEFF")"}},
         "project", "not 32 lowercase hexadecimal digits"},
        {{{R"("project":"00112233445566778899aabbccddeeff")", R"("project":"0011")"}}, "project",
         "not 32 lowercase hexadecimal digits"},
        {{{R"("project":"00112233445566778899aabbccddeeff")", R"("project":7)"}}, "manifest.project", "not a string"},
        {{{R"("revision":7)", R"("revision":0)"}}, "revision", "zero"},
        {{{R"("revision":7)", R"("revision":7.0)"}}, "manifest.revision", "not a non-negative integer"},
        {{{R"("revision":7)", R"("revision":7e0)"}}, "manifest.revision", "not a non-negative integer"},
        {{{R"("revision":7)", R"("revision":-7)"}}, "manifest.revision", "not a non-negative integer"},
        {{{R"("revision":7)", R"("revision":18446744073709551616)"}}, "manifest.revision", "not a non-negative integer"},
    });
}

// Source rules. Some edits come in pairs so the rest of the file still closes its brackets. For
// instance, wrapping the sources object in an array needs its closing "]}]}" changed too. Turning
// sources into an array while adding "x" still reports "unexpected member x" at "manifest", so the
// top-level member set is checked before the value of sources.
TEST(ManifestRules, Sources) {
    // The first version of the first source; in the base file its rate is 48000, it has 2 channels
    // and 100 frames, and its file holds 1000 bytes.
    const std::string v0 = "sources.items[0].versions[0]";
    // Edge values follow the reader's widths. frame_rate 4294967296 and channels 65536, one above
    // the 32-bit and 16-bit maxima, are "too large" at the member, while zeros are model errors at
    // the version's path. next_source lowered to 2, not above source 2, is refused only at
    // "sources". The last rule points source 2's current at version 1, which is not its own.
    expect_rules({
        {{{R"("sources":{"next_source")", R"("sources":[],"x":{"next_source")"}}, "manifest", "unexpected member x"},
        {{{R"("sources":{"next_source":3,"next_version":4,"items":[)", R"("sources":[{"next_source":3,"next_version":4,"items":[)"},
          {R"(]}]},"reels")", R"(]}]}],"reels")"}},
         "sources", "not an object"},
        {{{R"("next_version":4,"items":[)", R"("next_version":4,"items":{"a":[)"}, {R"(]}]},"reels")", R"(]}]}},"reels")"}},
         "sources.items", "not an array"},
        {{{R"({"id":1,"locator")", R"({"id":0,"locator")"}}, "sources.items[0]", "id 0"},
        {{{R"({"id":1,"locator")", R"({"id":"1","locator")"}}, "sources.items[0].id", "not a non-negative integer"},
        {{{R"({"id":1,"locator")", R"({"id":1,"place":1,"locator")"}}, "sources.items[0]", "unexpected member place"},
        {{{R"({"id":1,"locator")", R"({"id":1,"name":3,"locator")"}}, "sources.items[0].name", "not a string"},
        {{{R"({"id":1,"locator")", R"({"id":1,"name":"","locator")"}}, "sources.items[0].name", "not a file name"},
        {{{R"({"id":1,"locator")", R"({"id":1,"name":"MG/1.WAV","locator")"}}, "sources.items[0].name",
         "not a file name"},
        {{{R"({"id":1,"locator")", R"({"id":1,"name":"MG1\u0000.WAV","locator")"}}, "sources.items[0].name",
         "not a file name"},
        {{{R"({"id":2,"locator")", R"({"id":2,"name":"..","locator")"}}, "sources.items[1].name", "not a file name"},
        {{{R"({"id":1,"locator")", R"({"id":0,"name":"","locator")"}}, "sources.items[0]", "id 0"},
        {{{R"("audio/a.wav")", R"("audio/a\u0000.wav")"}}, "sources.items[0].locator", "a path holds NUL"},
        {{{R"("audio/a.wav")", R"(3)"}}, "sources.items[0].locator.path", "not a string"},
        {{{R"("kind":"project")", R"("kind":4)"}}, "sources.items[0].locator.kind", "not a string"},
        {{{R"("kind":"project")", R"("kind":"Project")"}}, "sources.items[0].locator", "unknown locator kind Project"},
        {{{R"("/music/b.wav")", R"("music/b.wav")"}}, "sources.items[1].locator", "an absolute path must start with /"},
        {{{R"("/music/b.wav")", R"("")"}}, "sources.items[1].locator", "an absolute path must start with /"},
        {{{R"("audio/a.wav")", R"("audio//a.wav")"}}, "sources.items[0].locator",
         "a project path must name parts inside the folder"},
        {{{R"("audio/a.wav")", R"("/audio/a.wav")"}}, "sources.items[0].locator",
         "a project path must name parts inside the folder"},
        {{{R"("audio/a.wav")", R"("audio/")"}}, "sources.items[0].locator",
         "a project path must name parts inside the folder"},
        {{{R"("audio/a.wav")", R"("audio/./a.wav")"}}, "sources.items[0].locator",
         "a project path must name parts inside the folder"},
        {{{R"("audio/a.wav")", R"("../a.wav")"}}, "sources.items[0].locator",
         "a project path must name parts inside the folder"},
        {{{R"("audio/a.wav")", R"("")"}}, "sources.items[0].locator", "a project path must name parts inside the folder"},
        {{{R"("current":2)", R"("current":0)"}}, "sources.items[0]", "identifier 0 is reserved"},
        {{{R"("versions":[{"id":1,)", R"("versions":[{"id":0,)"}}, v0, "identifier 0 is reserved"},
        {{{std::string(R"("file_sha256":")") + hex64('1'), std::string(R"("file_sha256":")") + std::string(64, 'A')}},
         v0 + ".file_sha256", "not 64 lowercase hexadecimal digits"},
        {{{std::string(R"("file_sha256":")") + hex64('1') + "\"", R"("file_sha256":1)"}}, v0 + ".file_sha256",
         "not a string"},
        {{{std::string(R"("decoded_audio_sha256":")") + hex64('a'), std::string(R"("decoded_audio_sha256":"0)")}},
         v0 + ".decoded_audio_sha256", "not 64 lowercase hexadecimal digits"},
        {{{R"("frame_rate":48000)", R"("frame_rate":0)"}}, v0, "frame rate must be at least 1 Hz"},
        {{{R"("frame_rate":48000)", R"("frame_rate":4294967296)"}}, v0 + ".frame_rate", "too large"},
        {{{R"("channels":2,"frames":100)", R"("channels":0,"frames":100)"}}, v0, "a source needs at least one channel"},
        {{{R"("channels":2,"frames":100)", R"("channels":65536,"frames":100)"}}, v0 + ".channels", "too large"},
        {{{R"("frames":100})", R"("frames":0})"}}, v0, "a source version needs at least one frame"},
        {{{R"("file_bytes":1000)", R"("file_bytes":-1)"}}, v0 + ".file_bytes", "not a non-negative integer"},
        {{{R"("versions":[{"id":1,)", R"("versions":[{"id":1,"id2":0,)"}}, v0, "unexpected member id2"},
        {{{R"("next_source":3)", R"("next_source":2)"}}, "sources", "next_source is not above every source id"},
        {{{R"("next_version":4)", R"("next_version":-4)"}}, "sources.next_version", "not a non-negative integer"},
        {{{R"("current":3)", R"("current":1)"}}, "sources", "source 2's current version is not its own"},
    });
}

TEST(ManifestRules, Reels) {
    // Mapping messages render the mapping in a form such as "ChannelPair(ChannelPair { left: 0,
    // right: 1 })" and must match character for character. The watermark rules show that the first
    // reel's splice ids reach 2 and its revision is 9 in the base file, since lowering next_splice
    // to 2 or next_revision to 9 would reissue them.
    expect_rules({
        {{{R"("next_reel":5)", R"("next_reel":4)"}}, "reels", "next_reel is not above every reel id"},
        {{{R"("next_reel":5,)", ""}}, "reels", "missing member next_reel"},
        {{{R"("schema":3)", R"("schema":2)"}}, "reels.items[0]", "unexpected member name"},
        {{{R"("Drums/1")", "\"" + std::string(256, 'd') + "\""}}, "reels.items[0].name", "not a reel name"},
        {{{R"("Drums/1")", R"("")"}}, "reels.items[0].name", "not a reel name"},
        {{{R"("Drums/1")", R"("a\u0085")"}}, "reels.items[0].name", "not a reel name"},
        {{{R"("Drums/1")", R"(null)"}}, "reels.items[0].name", "not a string"},
        {{{R"({"kind":"silence","frames":48000})", R"({"kind":"silence","frames":0})"}},
         "reels.items[0].splices[0].spans[1]", "silence needs at least one frame"},
        {{{R"({"kind":"silence","frames":48000})", R"({"frames":48000})"}}, "reels.items[0].splices[0].spans[1]",
         "no span kind"},
        {{{R"({"kind":"silence","frames":48000})", R"([])"}}, "reels.items[0].splices[0].spans[1]", "no span kind"},
        {{{R"({"kind":"silence","frames":48000})", R"({"kind":7})"}}, "reels.items[0].splices[0].spans[1]",
         "no span kind"},
        {{{R"({"kind":"silence","frames":48000})", R"({"kind":"noise","frames":48000})"}},
         "reels.items[0].splices[0].spans[1]", "unknown span kind noise"},
        {{{R"({"kind":"silence","frames":48000})", R"({"kind":"silence","frames":48000,"gain":0})"}},
         "reels.items[0].splices[0].spans[1]", "unexpected member gain"},
        {{{R"("kind":"source","version":1)", R"("kind":"source","version":0)"}}, span0, "identifier 0 is reserved"},
        {{{R"("kind":"source","version":1)", R"("kind":"source","version":9)"}}, span0, "version 9 is not registered"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":2401)"}}, span0 + ".gain",
         "gain 2401/100 dB is outside the supported range"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":-14401)"}}, span0 + ".gain",
         "gain -14401/100 dB is outside the supported range"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":1.5)"}}, span0 + ".gain", "hundredths_db is not an integer"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":3000000000)"}}, span0 + ".gain",
         "hundredths_db is not an integer"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":-3000000000)"}}, span0 + ".gain",
         "hundredths_db is not an integer"},
        {{{R"("hundredths_db":-600)", R"("hundredths_db":"0")"}}, span0 + ".gain", "hundredths_db is not an integer"},
        {{{R"("gain":{"version":1,"hundredths_db":-600})", R"("gain":{"version":2,"hundredths_db":-600})"}},
         span0 + ".gain", "unknown semantics version 2"},
        {{{R"("gain":{"version":1,"hundredths_db":-600})", R"("gain":{"version":"1","hundredths_db":-600})"}},
         span0 + ".gain.version", "not a non-negative integer"},
        {{{R"("gain":{"version":1,"hundredths_db":-600})", R"("gain":{"version":1})"}}, span0 + ".gain",
         "missing member hundredths_db"},
        {{{R"("curve":"linear","frames":10)", R"("curve":"linear","frames":1)"}}, span0 + ".fade_out",
         "an edge fade needs at least 2 frames, not 1"},
        {{{R"("curve":"linear")", R"("curve":"Linear")"}}, span0 + ".fade_out", "unknown curve Linear"},
        {{{R"("curve":"linear")", R"("curve":0)"}}, span0 + ".fade_out.curve", "not a string"},
        {{{R"("fade_in":null)", R"("fade_in":"none")"}}, span0 + ".fade_in", "not an object"},
        {{{R"("fade_in":null)", R"("fade_in":{"version":3,"curve":"linear","frames":10})"}}, span0 + ".fade_in",
         "unknown semantics version 3"},
        {{{R"("start":0,"end":100)", R"("start":100,"end":100)"}}, span0, "source interval [100, 100) is empty"},
        {{{R"("start":0,"end":100)", R"("start":0,"end":101)"}}, span0,
         "source interval ends at 101, after the source's 100 frames"},
        {{{R"("start":0,"end":100)", R"("start":-1,"end":100)"}}, span0 + ".start", "not a non-negative integer"},
        {{{R"({"kind":"stereo"})", R"({"kind":"channel_pair","left":0,"right":1})"}}, span0,
         "mapping ChannelPair(ChannelPair { left: 0, right: 1 }) does not fit a 2-channel source"},
        {{{R"({"kind":"stereo"})", R"({"kind":"mono_duplicate"})"}}, span0,
         "mapping MonoDuplicate does not fit a 2-channel source"},
        {{{R"("left":3,"right":0)", R"("left":2,"right":2)"}}, span1 + ".mapping",
         "channel pair names channel 2 twice; use mono duplication"},
        {{{R"("left":3,"right":0)", R"("left":4,"right":0)"}}, span1,
         "mapping ChannelPair(ChannelPair { left: 4, right: 0 }) does not fit a 4-channel source"},
        {{{R"("left":3,"right":0)", R"("left":65536,"right":0)"}}, span1 + ".mapping.left", "too large"},
        {{{R"({"kind":"stereo"})", R"({"kind":"mono"})"}}, span0 + ".mapping", "unknown mapping"},
        {{{R"({"kind":"stereo"})", R"({"kind":null})"}}, span0 + ".mapping", "unknown mapping"},
        {{{R"({"kind":"stereo"})", R"("stereo")"}}, span0 + ".mapping", "unknown mapping"},
        {{{R"({"kind":"stereo"})", R"({"kind":"stereo","left":0})"}}, span0 + ".mapping", "unexpected member left"},
        {{{R"({"id":1,"label":"kick")", R"({"id":0,"label":"kick")"}}, "reels.items[0].splices[0]",
         "identifier 0 is reserved"},
        {{{R"("label":"kick")", R"("label":"kick\u0001")"}}, "reels.items[0].splices[0]",
         "label is too long or contains a control character"},
        {{{R"("label":"kick")", "\"label\":\"" + std::string(256, 'k') + "\""}}, "reels.items[0].splices[0]",
         "label is too long or contains a control character"},
        {{{R"("label":"kick")", R"("label":["kick"])"}}, "reels.items[0].splices[0].label", "not a string"},
        {{{R"({"id":1,"label":"kick")", R"({"id":1,"x":0,"label":"kick")"}}, "reels.items[0].splices[0]",
         "unexpected member x"},
        {{{R"("revision":1,"next_splice":1,"next_revision":2,"splices":[])",
           R"("revision":1,"next_splice":1,"next_revision":2,"splices":[{"id":1,"label":"","spans":[]}])"}},
         "reels.items[1].splices[0]", "a splice needs at least one span"},
        {{{R"({"id":4,"name")", R"({"id":0,"name")"}}, "reels.items[0]", "identifier 0 is reserved"},
        {{{R"("revision":9,)", R"("revision":0,)"}}, "reels.items[0]", "identifier 0 is reserved"},
        {{{R"({"id":2,"label":"")", R"({"id":1,"label":"")"}}, "reels.items[0]", "splice id 1 appears twice"},
        {{{R"("next_splice":3)", R"("next_splice":2)"}}, "reels.items[0]", "watermark would reissue an existing id"},
        {{{R"("next_revision":10)", R"("next_revision":9)"}}, "reels.items[0]", "watermark would reissue an existing id"},
        {{{R"("next_revision":10)", R"("next_revision":0)"}}, "reels.items[0]", "identifier 0 is reserved"},
        {{{R"({"id":2,"revision":1)", R"({"id":4,"revision":1)"}}, "reels", "reel 4 appears twice"},
        // A fault inside a splice is told before one of the reel's identifiers.
        {{{R"({"id":4,"name")", R"({"id":0,"name")"}, {R"("label":"kick")", R"("label":7)"}},
         "reels.items[0].splices[0].label", "not a string"},
    });
}

// Card set rules. Edits that end with "null}]}}\n" rely on the base file closing with the card
// sets and a newline. The id must be exactly 32 lowercase hexadecimal digits; 31 digits, 33, an
// upper-case digit and a space are refused alike. One rule replaces the id with 7 and adds an
// extra member, yet still expects "unexpected member extra", so the member set is checked before
// the id.
TEST(ManifestRules, CardSets) {
    // The first card set. Its first assignment puts reel 4 in slot 1, and its second puts reel 2
    // in slot 3 with 1000 reserve frames.
    const std::string item = "card_sets.items[0]";
    // Slots 0, 33 and 255 draw "a slot is 1 to 32", but 256 and 300 draw "too large", so the slot
    // is read into a width that holds 255 but not 256. Likewise, reserve_frames 4294967296 is too
    // large for its width, while 8388609 is read and then refused as more than a reel holds. A
    // settings profile is refused when empty, at schema 0, at a newer schema, for another
    // firmware, with a value that does not pass, or beyond 16 KiB.
    expect_rules({
        {{{R"("card_sets":{"items":[)", R"("card_sets":[{"items":[)"}, {"null}]}}\n", "null}]}]}\n"}}, "card_sets",
         "not an object"},
        {{{R"("card_sets":{"items":[)", R"("card_sets":{"items":{"a":[)"}, {"null}]}}\n", "null}]}}}\n"}}, "card_sets.items",
         "not an array"},
        {{{R"("name":"Live",)", R"("name":"Live","extra":1,)"}, {R"("0a000000000000000000000000000000")", "7"}},
         item, "unexpected member extra"},
        {{{R"("0a000000000000000000000000000000")", R"("0A000000000000000000000000000000")"}}, item + ".id",
         "not 32 lowercase hexadecimal digits"},
        {{{R"("0a000000000000000000000000000000")", R"("0a00000000000000000000000000000")"}}, item + ".id",
         "not 32 lowercase hexadecimal digits"},
        {{{R"("0a000000000000000000000000000000")", R"("0a0000000000000000000000000000000")"}}, item + ".id",
         "not 32 lowercase hexadecimal digits"},
        {{{R"("0a000000000000000000000000000000")", R"("0a00000000000000 000000000000000")"}}, item + ".id",
         "not 32 lowercase hexadecimal digits"},
        {{{R"("0a000000000000000000000000000000")", "10"}}, item + ".id", "not a string"},
        {{{R"("name":"Live")", R"("name":"")"}}, item + ".name", "A card set needs a name."},
        {{{R"("name":"Live")", R"("name":" Live")"}}, item + ".name", "A card set's name cannot start or end with a space."},
        {{{R"("name":"Live")", R"("name":"Li\tve")"}}, item + ".name", "A card set's name cannot hold control characters."},
        {{{R"("name":"Live")", "\"name\":\"" + std::string(49, 'L') + "\""}}, item + ".name",
         "A card set's name is at most 48 characters."},
        {{{R"("revision":3,"next_revision":5)", R"("revision":0,"next_revision":0)"}}, item + ".revision", "zero"},
        {{{R"("revision":3,"next_revision":5)", R"("revision":3,"next_revision":0)"}}, item + ".next_revision", "zero"},
        {{{R"("revision":3,"next_revision":5)", R"("revision":3,"next_revision":3)"}}, item + ".next_revision",
         "not above the revision"},
        {{{R"("revision":3,"next_revision":5)", R"("revision":3.5,"next_revision":5)"}}, item + ".revision",
         "not a non-negative integer"},
        {{{R"("assignments":[{"slot":1,)", R"("assignments":{"a":[{"slot":1,)"},
          {R"("reserve_frames":1000}],)", R"("reserve_frames":1000}]},)"}},
         item + ".assignments", "not an array"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":0,"reel":4)"}}, item + ".assignments[0].slot", "a slot is 1 to 32"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":33,"reel":4)"}}, item + ".assignments[0].slot", "a slot is 1 to 32"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":255,"reel":4)"}}, item + ".assignments[0].slot", "a slot is 1 to 32"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":256,"reel":4)"}}, item + ".assignments[0].slot", "too large"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":300,"reel":4)"}}, item + ".assignments[0].slot", "too large"},
        {{{R"({"slot":1,"reel":4)", R"({"slot":1,"reel":0)"}}, item + ".assignments[0].reel", "zero"},
        {{{R"({"slot":1,"reel":4,"reserve_frames":0})", R"({"slot":1,"reel":4})"}}, item + ".assignments[0]",
         "missing member reserve_frames"},
        {{{R"("reserve_frames":1000)", R"("reserve_frames":8388609)"}}, item + ".assignments[1].reserve_frames",
         "slot 3's reservation of 8388609 frames is more than a reel holds"},
        {{{R"("reserve_frames":1000)", R"("reserve_frames":4294967296)"}}, item + ".assignments[1].reserve_frames",
         "too large"},
        {{{R"({"slot":3,"reel":2,)", R"({"slot":1,"reel":2,)"}}, item, "slot 1 is assigned twice"},
        {{{R"({"slot":3,"reel":2,)", R"({"slot":3,"reel":4,)"}}, item, "reel 4 is in two slots"},
        {{{R"("settings":null)", R"("settings":{})"}}, "card_sets.items[1].settings", "not a settings profile"},
        {{{R"("settings":null)", R"("settings":{"schema":0,"firmware":"MG204","settings":[]})"}},
         "card_sets.items[1].settings", "not a settings profile"},
        {{{R"("settings":null)", R"("settings":{"schema":2,"firmware":"MG204","settings":[]})"}},
         "card_sets.items[1].settings", "a settings profile of schema 2 is newer than this build reads"},
        {{{R"("firmware":"MG204")", R"("firmware":"MG205")"}}, item + ".settings", "the profile is not for MG204"},
        {{{R"({"key":"pmin","value":"1"})", R"({"key":"pmin","value":"9"})"}}, item + ".settings",
         "1 settings are not valid for MG204"},
        {{{R"({"key":"pmin","value":"1"})", R"({"key":"pmin","value":")" + std::string(17'000, '1') + "\"}"}},
         item + ".settings", "a settings profile is at most 16 KiB"},
        {{{R"("0b000000000000000000000000000000")", R"("0a000000000000000000000000000000")"}}, "card_sets",
         "card set 0a000000000000000000000000000000 appears twice"},
    });
}

}  // namespace
}  // namespace tessal_store::projects::manifest_rules_test
