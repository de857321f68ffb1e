#pragma once
// The rows of a comparison of two snapshots of one card, and what the
// explanation of each row says: who wrote the later bytes and why the module
// is named, what became of a reel's audio, boundaries, labels and splices,
// which settings changed, where a reel moved or was copied from, and whether
// the module damaged it. Also what an explanation depends on besides the two
// snapshots (`Context`), and the two ways reels are told alike.
#include "store/returns/card_file.hpp"
#include "store/returns/names.hpp"
#include "store/returns/reel.hpp"
#include "store/returns/settings.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessal_store::returns::change {

using card_file::CardFile;
using reel::ReelFacts;
using reel::ReelUnreadable;
using snapshots::Sha256;

enum class RowStatus : std::uint8_t {
    unchanged = 0,
    changed = 1,
    added = 2,    // only on the returned card
    missing = 3,  // only on the card as this program knew it
    not_read = 4,
    unsettled = 5,  // the same bytes recorded, but a partial snapshot cannot vouch for them
};

// Why the module is named as the writer; sorted in this order.
enum class ModuleEvidence : std::uint8_t {
    rewrite = 0,
    renumber = 1,
    mount_copy = 2,
    fresh_recording = 3,
    empty_reel = 4,
    loaded_reel = 5,
    damaged = 6,
};

enum class WriterKind : std::uint8_t { nobody, tessal, module, mac, unknown };

struct Writer {
    WriterKind kind = WriterKind::nobody;
    std::vector<ModuleEvidence> evidence;  // for the module only: sorted, each once, never empty
    bool operator==(const Writer&) const = default;
};

enum class AudioKind : std::uint8_t { not_compared, same, appended, changed };

struct AudioChange {
    AudioKind kind = AudioKind::not_compared;
    // The two reels' frame counts, for appended and changed.
    std::uint64_t before_frames = 0;
    std::uint64_t after_frames = 0;
    bool operator==(const AudioChange&) const = default;
};

enum class LabelKind : std::uint8_t { not_compared, same, dropped, changed };

struct LabelChange {
    LabelKind kind = LabelKind::not_compared;
    std::uint32_t dropped = 0;  // the earlier reel's non-empty labels, for dropped
    bool operator==(const LabelChange&) const = default;
};

enum class Side : std::uint8_t { before, after };

// The file of one side that did not read as a reel.
struct Unreadable {
    Side side;
    ReelUnreadable reason;
    bool operator==(const Unreadable&) const = default;
};

enum class Damage : std::uint8_t { none, cut_to_header, markers_in_audio };

// Where else an added reel's audio is: on this card (no label), or on the
// card of that label.
struct CopyOf {
    std::string path;
    std::optional<std::string> card;
    bool operator==(const CopyOf&) const = default;
};

// One splice of the later reel.
struct SpliceRow {
    std::optional<std::string> name;
    names::Reattach identity;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const SpliceRow&) const = default;
};

struct Explanation {
    AudioChange audio;
    std::vector<std::uint64_t> boundaries_removed;
    std::vector<std::uint64_t> boundaries_added;
    std::vector<SpliceRow> splices;
    std::optional<settings::SettingsDiff> settings;
    std::optional<std::string> moved_from;  // this path now holds the reel that was there
    std::optional<std::string> moved_to;    // the reel that was here is now there
    std::optional<CopyOf> copy_of;
    std::optional<std::uint32_t> rate;  // of the later reel
    LabelChange labels;
    std::optional<Unreadable> unreadable;
    bool layout = false;  // other bytes of the reel file changed
    bool previous_gone = false;
    bool mac_sidecar = false;  // macOS wrote a new or changed "._" file beside it
    Damage damage = Damage::none;
    // The row's own earlier and later file as reels to listen to, for every
    // slot file whatever its status; none where there is no file, or where
    // it holds no audio to hear. Never sent: it decides what can be played.
    std::optional<reel::Audible> audible_before;
    std::optional<reel::Audible> audible_after;
    bool operator==(const Explanation&) const = default;
};

struct Row {
    std::string path;  // the later snapshot's when it has the file
    CardFile kind{card_file::Other{}};
    std::optional<Sha256> before;
    std::optional<Sha256> after;
    RowStatus status = RowStatus::unchanged;
    bool unsettled = false;
    Writer writer;
    Explanation explanation;
    bool operator==(const Row&) const = default;
};

// A slot file recorded in a snapshot of another card.
struct ElsewhereReel {
    std::string label;  // that card's volume label
    std::string path;
    Sha256 sha256;
    bool operator==(const ElsewhereReel&) const = default;
};

// What an explanation depends on besides the two snapshots.
struct Context {
    // Card path to the SHA-256 of the bytes this program wrote there.
    std::map<std::string, Sha256> written;
    std::vector<ElsewhereReel> elsewhere;
    bool operator==(const Context&) const = default;
};

// Equal rates, channel counts, bits per sample, bytes per frame and formats.
bool same_sample_format(const ReelFacts& a, const ReelFacts& b);
// The same sample format and the same SHA-256 of all sample bytes.
bool same_audio(const ReelFacts& a, const ReelFacts& b);

// The module's damage of a reel in its format; none for any other.
Damage damage_of(const ReelFacts& facts);

}  // namespace tessal_store::returns::change
