/*
 * Tests the debug text of render errors and the float formatting it relies on. One table pairs
 * error variants with their expected debug strings: a unit variant prints its name, a variant with
 * fields prints them named in braces, and a wrapping variant prints its nested error in
 * parentheses. A second table checks that float_text gives digits that parse back to the same
 * float. Whole numbers get a trailing ".0", and very large or small magnitudes use exponent form.
 */
#include "render/error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace render_error_test {

namespace {

using tessal_render::IoStage;
using tessal_render::OverCause;
using tessal_render::RenderError;
using tessal_render::error::float_text;
namespace re = tessal_render::error::render_error;
namespace se = tessal_render::sources::source_error;
namespace mw = tessal_morphagene::write;
using tessal_platform::IoKind;

// The cases reach down through source, marker, write, verify and copy errors, so a change to any
// nested debug form shows up here.
TEST(RenderError, DebugFormsNameVariantsFieldsAndNestedErrors) {
    struct Case {
        RenderError error;
        const char* want;
    };
    const Case cases[] = {
        {re::TargetMismatch{}, "TargetMismatch"},
        {re::Capacity{}, "Capacity"},
        {re::Source{{se::Unknown{}}}, "Source(Unknown)"},
        {re::Source{{se::Ended{44'100}}}, "Source(Ended { frame: 44100 })"},
        {re::Source{{se::Decode{tessal_media::decoding::DecodeError::Truncated}}}, "Source(Decode(Truncated))"},
        {re::Conversion{}, "Conversion"},
        {re::Geometry{3, 47'999, 48'000}, "Geometry { run: 3, expected: 47999, produced: 48000 }"},
        {re::SampleOverflow{12, 1}, "SampleOverflow { frame: 12, channel: 1 }"},
        {re::NewOver{7, 0, OverCause::Gain, 1.197f}, "NewOver { frame: 7, channel: 0, cause: Gain, value: 1.197 }"},
        {re::NewOver{8, 1, OverCause::Conversion, -2.0f},
         "NewOver { frame: 8, channel: 1, cause: Conversion, value: -2.0 }"},
        {re::Markers{{mw::markers::refusal::TooManySplices{301, 300}}},
         "Markers(TooManySplices { splices: 301, max: 300 })"},
        {re::Write{{mw::error::write_error::Io{IoKind::StorageFull}}}, "Write(Io(StorageFull))"},
        {re::Verify{{mw::error::verify_failure::Length{88, 89}}}, "Verify(Length { expected: 88, actual: 89 })"},
        {re::NotUnchanged{tessal_render::error::NotUnchangedReason::Converted}, "NotUnchanged(Converted)"},
        {re::Copy{{mw::error::copy_error::SourceChanged{}}}, "Copy(SourceChanged)"},
        {re::DestinationExists{}, "DestinationExists"},
        {re::OutsideDataVolume{}, "OutsideDataVolume"},
        {re::DestinationInvalid{}, "DestinationInvalid"},
        {re::Io{IoStage::Write, IoKind::StorageFull}, "Io { stage: Write, kind: StorageFull }"},
        {re::Io{IoStage::RemovePartial, IoKind::NotFound}, "Io { stage: RemovePartial, kind: NotFound }"},
        {re::Cancelled{}, "Cancelled"},
        {re::Failed{}, "Failed"},
    };
    // Comparing whole strings checks field order, separators and spacing, not only the values.
    for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.want);
}

// float_text feeds the value field of NewOver, so these forms are what the musician sees inside
// error sentences.
TEST(RenderError, FloatsPrintTheShortestTextThatReadsBackWithPointZeroOnWholeNumbers) {
    struct Case {
        float value;
        const char* want;
    };
    const Case cases[] = {
        {1.197f, "1.197"},  {2.0f, "2.0"},          {-1.5f, "-1.5"},      {16'777'216.0f, "16777216.0"},
        {0.1f, "0.1"},      {1.0000001f, "1.0000001"}, {1e20f, "1e20"}, {-3.4028235e38f, "-3.4028235e38"},
        {1.5e-7f, "1.5e-7"}, {123'456'789.0f, "123456790.0"},
    };
    for (const auto& c : cases) {
        const std::string text = float_text(c.value);
        EXPECT_EQ(text, c.want);
        // Reading the text back with strtof and comparing exactly shows the short form loses no
        // bits; 123456789.0f is stored as 123456792, and 123456790.0 is the shortest text that
        // reads back to it.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value) << text;
    }
    // Gain +600 on 0.6, as the renderer computes it.
    const float over = static_cast<float>(0.6 * 1.9952623149688795);
    // The product is taken in double and then narrowed, so the float tested is not one written as
    // a short literal.
    EXPECT_EQ(std::strtof(float_text(over).c_str(), nullptr), over);
}

}  // namespace

}  // namespace render_error_test
