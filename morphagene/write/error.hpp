/*
 * Declares the error values for writing a reel, verifying a written one, and passing an existing
 * reel through or copying it. Each error is a struct wrapping a std::variant of small alternative
 * structs, with one namespace per error. The alternatives carry only the numbers or nested values
 * their debug text prints. All of them compare with a defaulted ==, so tests can match an expected
 * error field for field. Every error has its own Io alternative, except FormDifference, and each
 * Io keeps only an IoKind.
 */
#pragma once
// The error values of writing and verifying reel files. None has a sentence of
// its own: the text of each is its debug form, which callers embed in theirs.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "media/region/error.hpp"
#include "morphagene/inspect/findings.hpp"
#include "morphagene/inspect/fourcc.hpp"
#include "platform/io_error.hpp"

namespace tessal_morphagene::write::error {

using tessal_platform::IoError;
using tessal_platform::IoKind;
using tessal_media::region::RegionError;

// ---- WriteError ----------------------------------------------------------

namespace write_error {
// Carries a RegionError, the type w1_layout returns, such as Limit when frames times 8 bytes would
// overflow.
struct Layout {
    RegionError error;
    bool operator==(const Layout&) const = default;
};
// Identifies the offending sample by frame number together with channel.
struct NonFiniteSample {
    std::uint64_t frame;
    std::uint16_t channel;
    bool operator==(const NonFiniteSample&) const = default;
};
// Counts samples, not frames, as in the debug example "PartialFrame { samples: 3 }".
struct PartialFrame {
    std::uint64_t samples;
    bool operator==(const PartialFrame&) const = default;
};
struct TooManyFrames {
    std::uint64_t expected;
    bool operator==(const TooManyFrames&) const = default;
};
// Holds both counts, so the debug text shows written against expected.
struct MissingFrames {
    std::uint64_t written, expected;
    bool operator==(const MissingFrames&) const = default;
};
// Keeps only the kind, as io_error builds it.
struct Io {
    IoKind kind;
    bool operator==(const Io&) const = default;
};
// Carries no data; its text is just "Failed".
struct Failed {
    bool operator==(const Failed&) const = default;
};
}  // namespace write_error

// The alternative held says which write step failed.
struct WriteError {
    std::variant<write_error::Layout, write_error::NonFiniteSample, write_error::PartialFrame,
                 write_error::TooManyFrames, write_error::MissingFrames, write_error::Io, write_error::Failed>
        value;
    // Equal only when the same alternative holds with equal fields.
    bool operator==(const WriteError&) const = default;
    // "PartialFrame { samples: 3 }", "Io(StorageFull)", "Layout(Limit)", "Failed".
    std::string debug() const;
};

// Every failure of a sink becomes this, keeping only the error's kind.
WriteError io_error(const IoError& error);

// ---- Verification ----------------------------------------------------------

enum class Disagreement { Incomplete, Finding, Chunks, Format, Frames, Boundaries, Convention };
// The debug form: the variant's name.
std::string_view debug(Disagreement d);

namespace verify_failure {
// Compares byte lengths. In the debug example, expected 88 is the total length of a one-frame
// reel.
struct Length {
    std::uint64_t expected, actual;
    bool operator==(const Length&) const = default;
};
// Carries no data; its debug text is only "HeaderBytes".
struct HeaderBytes {
    bool operator==(const HeaderBytes&) const = default;
};
struct MarkerBytes {
    bool operator==(const MarkerBytes&) const = default;
};
// Wraps the inspector's Refusal, whose text is embedded in "Refused(...)".
struct Refused {
    inspect::findings::Refusal refusal;
    bool operator==(const Refused&) const = default;
};
// Prints as "Readback(Boundaries)" and similar.
struct Readback {
    Disagreement disagreement;
    bool operator==(const Readback&) const = default;
};
struct FileDigest {
    bool operator==(const FileDigest&) const = default;
};
struct PcmDigest {
    bool operator==(const PcmDigest&) const = default;
};
// Like write_error::Io, keeps only the kind, with no message.
struct Io {
    IoKind kind;
    bool operator==(const Io&) const = default;
};
}  // namespace verify_failure

// The alternative held names the check that failed.
struct VerifyFailure {
    std::variant<verify_failure::Length, verify_failure::HeaderBytes, verify_failure::MarkerBytes,
                 verify_failure::Refused, verify_failure::Readback, verify_failure::FileDigest,
                 verify_failure::PcmDigest, verify_failure::Io>
        value;
    bool operator==(const VerifyFailure&) const = default;
    // "Length { expected: 88, actual: 89 }", "Readback(Boundaries)".
    std::string debug() const;
};

// ---- How an existing reel file departs from the module's form -------------
// These carry the data of the rendering's passthrough and copy errors.

namespace form_difference {
struct Extensible { bool operator==(const Extensible&) const = default; };
struct FmtChunk { bool operator==(const FmtChunk&) const = default; };
struct Encoding { bool operator==(const Encoding&) const = default; };
// Bits, Channels, Rate, BlockAlign and ByteRate each hold a number, printed inside the
// parentheses, as in "Rate(44100)".
struct Bits { std::uint16_t value; bool operator==(const Bits&) const = default; };
struct Channels { std::uint16_t value; bool operator==(const Channels&) const = default; };
struct Rate { std::uint32_t value; bool operator==(const Rate&) const = default; };
struct BlockAlign { std::uint16_t value; bool operator==(const BlockAlign&) const = default; };
struct ByteRate { std::uint32_t value; bool operator==(const ByteRate&) const = default; };
// Prints the chunk id through FourCc's own debug form.
struct SecondChunk { inspect::report::FourCc id; bool operator==(const SecondChunk&) const = default; };
// Prints as "CueFields { records: N }".
struct CueFields { std::uint32_t records; bool operator==(const CueFields&) const = default; };
// frames is 64-bit, so it can hold counts beyond any 32-bit field.
struct TooLong { std::uint64_t frames; bool operator==(const TooLong&) const = default; };
}  // namespace form_difference

// Appears only inside NotModuleForm, which can list several of them at once.
struct FormDifference {
    std::variant<form_difference::Extensible, form_difference::FmtChunk, form_difference::Encoding,
                 form_difference::Bits, form_difference::Channels, form_difference::Rate,
                 form_difference::BlockAlign, form_difference::ByteRate, form_difference::SecondChunk,
                 form_difference::CueFields, form_difference::TooLong>
        value;
    bool operator==(const FormDifference&) const = default;
    std::string debug() const;
};

namespace passthrough_refusal {
struct NotAReel { inspect::findings::Refusal refusal; bool operator==(const NotAReel&) const = default; };
struct Incomplete { bool operator==(const Incomplete&) const = default; };
// Holds every difference, not just the first. They are printed in vector order.
struct NotModuleForm { std::vector<FormDifference> differences; bool operator==(const NotModuleForm&) const = default; };
struct Data { bool operator==(const Data&) const = default; };
// Holds both frame counts, printed as expected and actual.
struct Frames { std::uint64_t expected, actual; bool operator==(const Frames&) const = default; };
struct Boundaries { bool operator==(const Boundaries&) const = default; };
struct Capacity { bool operator==(const Capacity&) const = default; };
struct Io { IoKind kind; bool operator==(const Io&) const = default; };
}  // namespace passthrough_refusal

// The alternative held gives the reason the passthrough was refused.
struct PassthroughRefusal {
    std::variant<passthrough_refusal::NotAReel, passthrough_refusal::Incomplete, passthrough_refusal::NotModuleForm,
                 passthrough_refusal::Data, passthrough_refusal::Frames, passthrough_refusal::Boundaries,
                 passthrough_refusal::Capacity, passthrough_refusal::Io>
        value;
    bool operator==(const PassthroughRefusal&) const = default;
    std::string debug() const;
};

namespace copy_error {
struct SourceChanged { bool operator==(const SourceChanged&) const = default; };
struct Length { bool operator==(const Length&) const = default; };
// Unlike write_error::NonFiniteSample, it has no channel field.
struct NonFiniteSample { std::uint64_t frame; bool operator==(const NonFiniteSample&) const = default; };
struct Io { IoKind kind; bool operator==(const Io&) const = default; };
}  // namespace copy_error

// Its four alternatives print as SourceChanged, Length, NonFiniteSample { frame } and Io(kind).
struct CopyError {
    std::variant<copy_error::SourceChanged, copy_error::Length, copy_error::NonFiniteSample, copy_error::Io> value;
    bool operator==(const CopyError&) const = default;
    std::string debug() const;
};

}  // namespace tessal_morphagene::write::error
