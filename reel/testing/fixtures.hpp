#pragma once
// Small builders for reel-model tests: versions, spans and splices from plain
// numbers, failing the test when a value is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostream>

#include "reel/profile.hpp"
#include "reel/slicing/refusal.hpp"
#include "reel/revision.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"

namespace tessal_reel::testing {

SpliceId sid(std::uint64_t n);
SourceVersionId vid(std::uint64_t n);
ReelId rid(std::uint64_t n);
RevisionId revid(std::uint64_t n);

// A hash whose every byte is `fill`.
ContentHash hash_of(std::uint8_t fill);
// Version `id` with a hash derived from the id, unless `hash_fill` is given.
SourceVersion version(std::uint64_t id, std::uint32_t rate = 48'000, std::uint16_t channels = 2,
                      std::uint64_t frames = 1'000'000, std::optional<std::uint8_t> hash_fill = std::nullopt);

StereoMapping mapping_for(const SourceVersion& v);
Span src(const SourceVersion& v, std::uint64_t start, std::uint64_t end, std::int32_t gain = 0,
         std::optional<Fade> fade_in = std::nullopt, std::optional<Fade> fade_out = std::nullopt);
Span sil(std::uint64_t frames);
Fade fade(std::uint64_t frames, FadeCurve curve = FadeCurve::Linear);
SpliceLabel label(const std::string& text);
Splice splice_of(std::uint64_t id, std::vector<Span> spans, const std::string& text = "");
// The one target in use: mg204-reel-w1, tessal-render-v1, 48 kHz, 300 splices.
TargetProfile mg204();

ReelRevision revision_of(std::vector<Splice> splices, std::uint64_t reel = 1, std::uint64_t rev = 1);

}  // namespace tessal_reel::testing

// Readable failures: the structural form of each refusal.
namespace tessal_reel::error {
inline void PrintTo(const ModelError& e, std::ostream* os) { *os << e.debug(); }
inline void PrintTo(const CompileRefusal& e, std::ostream* os) { *os << e.debug(); }
inline void PrintTo(const EditRefusal& e, std::ostream* os) { *os << e.debug(); }
}  // namespace tessal_reel::error
namespace tessal_reel::slicing {
inline void PrintTo(const SliceRefusal& e, std::ostream* os) { *os << e.debug(); }
}  // namespace tessal_reel::slicing
