/*
 * Produces the debug text of each error declared in the header. Each debug() visits its
 * std::variant with an overloaded set of lambdas, one per alternative, so an alternative added
 * without a lambda stops the visit from compiling. Alternatives with fields print as Name { field:
 * value } or Name(value), and those without print as their bare name. I/O failures print only
 * their kind's name. io_error is where a sink's IoError becomes a WriteError.
 */
#include "morphagene/write/error.hpp"

#include <fmt/format.h>

namespace tessal_morphagene::write::error {

namespace {

// Merges several lambdas into one callable that has all their operator() overloads, so std::visit
// calls the lambda whose parameter matches the held alternative.
template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets overloaded{...} be built from lambdas without naming their types.
template <typename... F>
overloaded(F...) -> overloaded<F...>;

// Copies the platform's name for an IoKind into an owned string for fmt::format.
std::string kind_text(IoKind kind) { return std::string(tessal_platform::debug(kind)); }

}  // namespace

std::string WriteError::debug() const {
    using namespace write_error;
    return std::visit(
        overloaded{
            [](const Layout& e) { return fmt::format("Layout({})", tessal_media::region::debug(e.error)); },
            [](const NonFiniteSample& e) {
                // Doubled braces print literal ones, so frame 7 and channel 1 give
                // "NonFiniteSample { frame: 7, channel: 1 }".
                return fmt::format("NonFiniteSample {{ frame: {}, channel: {} }}", e.frame, e.channel);
            },
            [](const PartialFrame& e) { return fmt::format("PartialFrame {{ samples: {} }}", e.samples); },
            [](const TooManyFrames& e) { return fmt::format("TooManyFrames {{ expected: {} }}", e.expected); },
            [](const MissingFrames& e) {
                return fmt::format("MissingFrames {{ written: {}, expected: {} }}", e.written, e.expected);
            },
            [](const Io& e) { return fmt::format("Io({})", kind_text(e.kind)); },
            [](const Failed&) { return std::string("Failed"); },
        },
        value);
}

// Only the kind survives. The IoError's message is dropped, so two failures of the same kind
// compare equal.
WriteError io_error(const IoError& error) { return WriteError{write_error::Io{error.kind}}; }

// Each enumerator maps to its own name.
std::string_view debug(Disagreement d) {
    switch (d) {
    case Disagreement::Incomplete: return "Incomplete";
    case Disagreement::Finding: return "Finding";
    case Disagreement::Chunks: return "Chunks";
    case Disagreement::Format: return "Format";
    case Disagreement::Frames: return "Frames";
    case Disagreement::Boundaries: return "Boundaries";
    case Disagreement::Convention: return "Convention";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // then reads as Convention.
    return "Convention";
}

std::string VerifyFailure::debug() const {
    using namespace verify_failure;
    return std::visit(
        overloaded{
            [](const Length& e) { return fmt::format("Length {{ expected: {}, actual: {} }}", e.expected, e.actual); },
            [](const HeaderBytes&) { return std::string("HeaderBytes"); },
            [](const MarkerBytes&) { return std::string("MarkerBytes"); },
            [](const Refused& e) { return fmt::format("Refused({})", e.refusal.debug()); },
            [](const Readback& e) { return fmt::format("Readback({})", error::debug(e.disagreement)); },
            [](const FileDigest&) { return std::string("FileDigest"); },
            [](const PcmDigest&) { return std::string("PcmDigest"); },
            [](const Io& e) { return fmt::format("Io({})", kind_text(e.kind)); },
        },
        value);
}

std::string FormDifference::debug() const {
    using namespace form_difference;
    // Alternatives that carry a value print it in parentheses; the others print only their name.
    return std::visit(
        overloaded{
            [](const Extensible&) { return std::string("Extensible"); },
            [](const FmtChunk&) { return std::string("FmtChunk"); },
            [](const Encoding&) { return std::string("Encoding"); },
            [](const Bits& e) { return fmt::format("Bits({})", e.value); },
            [](const Channels& e) { return fmt::format("Channels({})", e.value); },
            [](const Rate& e) { return fmt::format("Rate({})", e.value); },
            [](const BlockAlign& e) { return fmt::format("BlockAlign({})", e.value); },
            [](const ByteRate& e) { return fmt::format("ByteRate({})", e.value); },
            [](const SecondChunk& e) { return fmt::format("SecondChunk({})", e.id.debug()); },
            [](const CueFields& e) { return fmt::format("CueFields {{ records: {} }}", e.records); },
            [](const TooLong& e) { return fmt::format("TooLong {{ frames: {} }}", e.frames); },
        },
        value);
}

std::string PassthroughRefusal::debug() const {
    using namespace passthrough_refusal;
    return std::visit(
        overloaded{
            [](const NotAReel& e) { return fmt::format("NotAReel({})", e.refusal.debug()); },
            [](const Incomplete&) { return std::string("Incomplete"); },
            [](const NotModuleForm& e) {
                // Joins the differences' debug texts with ", " and no trailing separator. Bits(16)
                // and Rate(44100) give "NotModuleForm([Bits(16), Rate(44100)])", and no
                // differences give "NotModuleForm([])".
                std::string items;
                for (const auto& d : e.differences) items += (items.empty() ? "" : ", ") + d.debug();
                return fmt::format("NotModuleForm([{}])", items);
            },
            [](const Data&) { return std::string("Data"); },
            [](const Frames& e) { return fmt::format("Frames {{ expected: {}, actual: {} }}", e.expected, e.actual); },
            [](const Boundaries&) { return std::string("Boundaries"); },
            [](const Capacity&) { return std::string("Capacity"); },
            [](const Io& e) { return fmt::format("Io({})", kind_text(e.kind)); },
        },
        value);
}

// Copy errors print more briefly than write errors: Length carries no numbers here, and
// NonFiniteSample shows only the frame.
std::string CopyError::debug() const {
    using namespace copy_error;
    return std::visit(
        overloaded{
            [](const SourceChanged&) { return std::string("SourceChanged"); },
            [](const Length&) { return std::string("Length"); },
            [](const NonFiniteSample& e) { return fmt::format("NonFiniteSample {{ frame: {} }}", e.frame); },
            [](const Io& e) { return fmt::format("Io({})", kind_text(e.kind)); },
        },
        value);
}

}  // namespace tessal_morphagene::write::error
