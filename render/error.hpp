/*
 * Defines the single error type of rendering. Three small enums name a cause, a file stage and a
 * refusal reason. Each render_error struct tags one kind of failure, and some carry a frame
 * position or a nested error from the source, marker or writer layers. RenderError wraps them all
 * in one variant, which is built implicitly from any alternative, compared by value, and tested
 * with is<V>().
 */
#pragma once
// The one error of rendering. It has no sentence of its own: callers put its
// debug form into their own words.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "morphagene/write/error.hpp"
#include "morphagene/write/markers.hpp"
#include "platform/float_text.hpp"
#include "platform/io_error.hpp"
#include "render/sources.hpp"

namespace tessal_render::error {

using sources::SourceError;
using tessal_platform::IoKind;

// What pushed a sample past full scale.
enum class OverCause : std::uint8_t { Gain = 0, Conversion = 1 };

// Where a file operation failed.
enum class IoStage : std::uint8_t { Create, Write, Readback, Source, Publish, RemovePartial };

// Why a reel that was to be carried over byte for byte cannot be.
enum class NotUnchangedReason : std::uint8_t { NotOneSourceRun, PartOfSource, Converted, Remapped, Transformed };

// Returns fixed names that match the enumerators, as used inside RenderError::debug.
std::string_view debug(OverCause cause);
std::string_view debug(IoStage stage);
std::string_view debug(NotUnchangedReason reason);

// A 32-bit float as messages show it ("2.0", "1.197", "1e20").
using tessal_platform::float_text;

namespace render_error {
// Tags without data compare equal with any other value of the same tag.
struct TargetMismatch {
    bool operator==(const TargetMismatch&) const = default;
};
struct Capacity {
    bool operator==(const Capacity&) const = default;
};
struct Source {
    SourceError error;
    bool operator==(const Source&) const = default;
};
struct Conversion {
    bool operator==(const Conversion&) const = default;
};
struct Geometry {
    // debug prints these as run, expected and produced, in that order.
    std::uint64_t run, expected, produced;
    bool operator==(const Geometry&) const = default;
};
struct SampleOverflow {
    std::uint64_t frame;
    std::uint16_t channel;  // 0 left, 1 right
    bool operator==(const SampleOverflow&) const = default;
};
struct NewOver {
    std::uint64_t frame;
    std::uint16_t channel;
    OverCause cause;
    // The defaulted == compares this float with ==, so a NaN value makes two errors that are
    // otherwise the same compare unequal.
    float value;
    bool operator==(const NewOver&) const = default;
};
struct Markers {
    tessal_morphagene::write::markers::MarkerRefusal refusal;
    bool operator==(const Markers&) const = default;
};
struct Write {
    tessal_morphagene::write::error::WriteError error;
    bool operator==(const Write&) const = default;
};
struct Verify {
    tessal_morphagene::write::error::VerifyFailure failure;
    bool operator==(const Verify&) const = default;
};
struct NotUnchanged {
    NotUnchangedReason reason;
    bool operator==(const NotUnchanged&) const = default;
};
struct Passthrough {
    tessal_morphagene::write::error::PassthroughRefusal refusal;
    bool operator==(const Passthrough&) const = default;
};
struct Copy {
    tessal_morphagene::write::error::CopyError error;
    bool operator==(const Copy&) const = default;
};
struct DestinationExists {
    bool operator==(const DestinationExists&) const = default;
};
struct OutsideDataVolume {
    bool operator==(const OutsideDataVolume&) const = default;
};
struct DestinationInvalid {
    bool operator==(const DestinationInvalid&) const = default;
};
struct Io {
    IoStage stage;
    IoKind kind;
    bool operator==(const Io&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Failed {
    bool operator==(const Failed&) const = default;
};
}  // namespace render_error

// The variant holds exactly one failure, and its alternative is what callers test with is<V>().
struct RenderError {
    std::variant<render_error::TargetMismatch, render_error::Capacity, render_error::Source,
                 render_error::Conversion, render_error::Geometry, render_error::SampleOverflow,
                 render_error::NewOver, render_error::Markers, render_error::Write, render_error::Verify,
                 render_error::NotUnchanged, render_error::Passthrough, render_error::Copy,
                 render_error::DestinationExists, render_error::OutsideDataVolume,
                 render_error::DestinationInvalid, render_error::Io, render_error::Cancelled,
                 render_error::Failed>
        value;

    // The constructor is not explicit, so a function that returns RenderError can return
    // render_error::Capacity{} directly; the requires clause keeps types the variant cannot hold
    // out of overload resolution.
    template <typename V>
        requires std::is_constructible_v<decltype(value), V>
    RenderError(V v) : value(std::move(v)) {}

    bool operator==(const RenderError&) const = default;
    // For example, e.is<render_error::Io>() is true only when e holds an Io failure.
    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }

    // "Geometry { run: 0, expected: 47999, produced: 48000 }",
    // "Source(Ended { frame: 0 })", "Io { stage: Write, kind: StorageFull }".
    std::string debug() const;
};

}  // namespace tessal_render::error

namespace tessal_render {
using error::IoStage;
using error::OverCause;
using error::RenderError;
}  // namespace tessal_render
