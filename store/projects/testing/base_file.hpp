/*
 * Holds pieces of JSON text that base_file joins into one whole project file, adding commas, a
 * closing brace and a line feed. Every next_ counter sits above the ids it counts, each span ends
 * within its version's frames, and the card sets assign only reels the file holds. A test that
 * alters one piece can therefore rely on the rest being consistent.
 */
#pragma once
// A small canonical project file of schema 3, in pieces so that tests can
// leave one out or change one thing: two sources (one inside the project
// folder), a named and an unnamed reel with every kind of span, mapping and
// fade, and two card sets, one with settings.
#include <string>

namespace tessal_store::projects::testing {

// Sixty-four copies of one character, the length of a SHA-256 digest written in hex.
inline const std::string hex64(char c) { return std::string(64, c); }

// Ends in a comma, so the sources piece follows it directly.
inline const std::string base_head = R"({"format":"tessal.project","schema":3,"project":"00112233445566778899aabbccddeeff","revision":7,)";

// Versions 1 and 2 belong to source 1, whose current version is 2; version 3 belongs to source 2.
inline const std::string base_version1 = R"({"id":1,"file_sha256":")" + hex64('1') + R"(","decoded_audio_sha256":")" +
                                         hex64('a') + R"(","file_bytes":1000,"frame_rate":48000,"channels":2,"frames":100})";
inline const std::string base_version2 = R"({"id":2,"file_sha256":")" + hex64('2') + R"(","decoded_audio_sha256":")" +
                                         hex64('b') + R"(","file_bytes":2000,"frame_rate":44100,"channels":4,"frames":200})";
inline const std::string base_version3 = R"({"id":3,"file_sha256":")" + hex64('3') + R"(","decoded_audio_sha256":")" +
                                         hex64('c') + R"(","file_bytes":10,"frame_rate":8000,"channels":1,"frames":50})";

// next_source 3 and next_version 4 lie one above the highest source id and the highest version id.
inline const std::string base_sources =
    R"("sources":{"next_source":3,"next_version":4,"items":[)"
    R"({"id":1,"locator":{"kind":"project","path":"audio/a.wav"},"current":2,"versions":[)" +
    base_version1 + "," + base_version2 + "]}," +
    R"({"id":2,"locator":{"kind":"absolute","path":"/music/b.wav"},"current":3,"versions":[)" + base_version3 +
    "]}]}";

// Named reel 4 holds two splices whose spans reach each version's last frame: version 1 ends at
// 100 of 100, version 2 at 200 of 200, and version 3 at 50 of 50. The channel pair 3 and 0 fits
// version 2's four channels. Reel 2 has no name and no splices.
inline const std::string base_reels =
    R"("reels":{"next_reel":5,"items":[)"
    R"({"id":4,"name":"Drums/1","revision":9,"next_splice":3,"next_revision":10,"splices":[)"
    R"({"id":1,"label":"kick","spans":[)"
    R"({"kind":"source","version":1,"start":0,"end":100,"mapping":{"kind":"stereo"},)"
    R"("gain":{"version":1,"hundredths_db":-600},"fade_in":null,"fade_out":{"version":1,"curve":"linear","frames":10}},)"
    R"({"kind":"silence","frames":48000}]},)"
    R"({"id":2,"label":"","spans":[)"
    R"({"kind":"source","version":2,"start":5,"end":200,"mapping":{"kind":"channel_pair","left":3,"right":0},)"
    R"("gain":{"version":1,"hundredths_db":0},"fade_in":{"version":1,"curve":"quarter_sine","frames":2},"fade_out":null},)"
    R"({"kind":"source","version":3,"start":0,"end":50,"mapping":{"kind":"mono_duplicate"},)"
    R"("gain":{"version":1,"hundredths_db":2400},"fade_in":null,"fade_out":null}]}]},)"
    R"({"id":2,"revision":1,"next_splice":1,"next_revision":2,"splices":[]}]})";

// "Live" assigns reels 4 and 2 to slots 1 and 3. "Empty" has no assignments and null settings.
inline const std::string base_card_sets =
    R"("card_sets":{"items":[)"
    R"({"id":"0a000000000000000000000000000000","name":"Live","revision":3,"next_revision":5,"assignments":[)"
    R"({"slot":1,"reel":4,"reserve_frames":0},{"slot":3,"reel":2,"reserve_frames":1000}],)"
    R"("settings":{"schema":1,"firmware":"MG204","settings":[{"key":"pmin","value":"1"},{"key":"vsop","value":"2"}]}},)"
    R"({"id":"0b000000000000000000000000000000","name":"Empty","revision":1,"next_revision":2,"assignments":[],"settings":null}]})";

// Only this order is put together, so a test that drops a piece builds its own text from the rest.
inline std::string base_file() { return base_head + base_sources + "," + base_reels + "," + base_card_sets + "}\n"; }

}  // namespace tessal_store::projects::testing
