/*
 * Names and texts for source verdicts. Name turns each Recognition, Kind and Reason value into its
 * identifier for debug output. FileVerdict::compressed tells the four compressed-format reasons
 * apart from the rest. FileVerdict::text picks the user's sentence, first by kind for Unchanged
 * and NoSuchSource, then by reason. FileVerdict::debug assembles the name functions into one
 * structured line.
 */
#include "store/sources/facts.hpp"

#include <fmt/format.h>

namespace tessal_store::sources::facts {

using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// Each name function returns a fixed fallback after its switch, for values outside the listed
// enumerators.
std::string_view name(Recognition recognition) {
    switch (recognition) {
    case Recognition::Recognized: return "Recognized";
    case Recognition::HeaderRead: return "HeaderRead";
    case Recognition::Empty: return "Empty";
    case Recognition::Editable: return "Editable";
    case Recognition::HardwareCompatible: return "HardwareCompatible";
    }
    return "Recognized";
}

std::string_view name(Kind kind) {
    switch (kind) {
    case Kind::Unreadable: return "Unreadable";
    case Kind::Changed: return "Changed";
    case Kind::Damaged: return "Damaged";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Unchanged: return "Unchanged";
    case Kind::NoSuchSource: return "NoSuchSource";
    }
    return "Unreadable";
}

std::string_view name(Reason reason) {
    switch (reason) {
    case Reason::Mp3: return "Mp3";
    case Reason::Aac: return "Aac";
    case Reason::Mp4: return "Mp4";
    case Reason::Ogg: return "Ogg";
    case Reason::Missing: return "Missing";
    case Reason::NotRegularFile: return "NotRegularFile";
    case Reason::ReadFailed: return "ReadFailed";
    case Reason::ChangedWhileRead: return "ChangedWhileRead";
    case Reason::OtherBytes: return "OtherBytes";
    case Reason::UnsupportedEncoding: return "UnsupportedEncoding";
    case Reason::NotAudio: return "NotAudio";
    case Reason::Limit: return "Limit";
    case Reason::NotAReel: return "NotAReel";
    case Reason::Malformed: return "Malformed";
    case Reason::Truncated: return "Truncated";
    case Reason::Corrupt: return "Corrupt";
    case Reason::NonFinite: return "NonFinite";
    }
    return "ReadFailed";
}

// An absent reason counts as not compressed, so a verdict without one gives false.
bool FileVerdict::compressed() const {
    return reason && (*reason == Reason::Mp3 || *reason == Reason::Aac || *reason == Reason::Mp4 ||
                      *reason == Reason::Ogg);
}

// Unchanged and NoSuchSource answer by kind whatever the reason. Otherwise a missing reason gives
// the generic sentence. {Unsupported, Recognized, Mp3} gives "The file is MP3 audio, which Tessal
// does not read."
std::string FileVerdict::text() const {
    if (kind == Kind::Unchanged) return "The file still holds the source's bytes.";
    if (kind == Kind::NoSuchSource) return "The project has no such source.";
    if (!reason) return "The file could not be used.";
    switch (*reason) {
    case Reason::Mp3: return "The file is MP3 audio, which Tessal does not read.";
    case Reason::Aac: return "The file is AAC audio, which Tessal does not read.";
    case Reason::Mp4: return "The file is an MP4 container, which Tessal does not read.";
    case Reason::Ogg: return "The file is an Ogg container, which Tessal does not read.";
    case Reason::Missing: return "The file is missing.";
    case Reason::NotRegularFile: return "The path does not name a regular file.";
    case Reason::ReadFailed: return "The file could not be read.";
    case Reason::ChangedWhileRead: return "The file changed while it was read.";
    case Reason::OtherBytes: return "The file holds other bytes than the source.";
    case Reason::UnsupportedEncoding: return "The file's audio encoding is not one Tessal reads.";
    case Reason::NotAudio: return "The file is not audio that Tessal reads.";
    case Reason::Limit: return "The file goes beyond a limit of what Tessal reads.";
    case Reason::NotAReel: return "The file is not a reel.";
    case Reason::Malformed: return "The file is damaged: its structure does not hold together.";
    case Reason::Truncated: return "The file is damaged: it ends too early.";
    case Reason::Corrupt: return "The file is damaged: its audio cannot be decoded.";
    case Reason::NonFinite: return "The file is damaged: it holds samples that are not numbers.";
    }
    return "The file could not be used.";
}

// Optional fields print as Some(name) or None, and doubled braces print literal ones.
// {Unsupported, none, NotAudio} gives "FileVerdict { kind: Unsupported, recognition: None, reason:
// Some(NotAudio) }".
std::string FileVerdict::debug() const {
    const std::string recognised = recognition ? fmt::format("Some({})", name(*recognition)) : "None";
    const std::string why = reason ? fmt::format("Some({})", name(*reason)) : "None";
    return fmt::format("FileVerdict {{ kind: {}, recognition: {}, reason: {} }}", name(kind), recognised, why);
}

}  // namespace tessal_store::sources::facts
