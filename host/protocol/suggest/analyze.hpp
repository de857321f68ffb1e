#pragma once
// The two `suggest` operations: the staged sources, and the analysis of one
// of them, which reads the source once and says where its sounds are (each
// with a cut point), or that it is one unbroken sound or digital silence.
// Nothing is changed and nothing is kept from one call to the next.
#include "host/protocol/card/act.hpp"
#include "host/protocol/suggest/sources.hpp"
#include "host/protocol/suggest/wire.hpp"
#include "media/suggest/analyze.hpp"
#include "render/sources.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessal_host::protocol::suggest {

// Limits of one analysis.
inline constexpr std::uint64_t max_samples = 16'777'216;
inline constexpr std::uint64_t max_gap_frames = 1'920'000;
inline constexpr std::uint64_t frames_per_read = 1'024;

// Why an analysis made no finding: the analysis' kind, and for a failed read
// the source's error when the reader kept one.
struct Failure {
    tessal_media::suggest::analyze::AnalyzeError error;
    std::optional<tessal_render::sources::SourceError> source;
};

// The reason a failure is answered with.
wire::SuggestReason reason(const Failure& failure);

// One sound with its cut.
struct Sound {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t cut = 0;
};

// What an analysis found, before it is written for the wire.
struct Finding {
    enum class Kind { sounds, continuous, silence } kind = Kind::silence;
    double loudest = 0;
    std::vector<Sound> sounds;
    std::uint64_t gap_frames = 0;
    std::uint64_t resolution_frames = 0;
};

// The `analysed` outcome of a finding for the request.
wire::SuggestOutcome analysed(const Staged& entry, const wire::op::Analyze& request, const Finding& finding);

// `suggest.sources`: the 64 most recently staged, oldest first.
wire::result::Sources list_sources(const sources::Registry& registry);
// `suggest.analyze` over the registry's sources, under a read act when the
// source lies on a card.
wire::SuggestOutcome analyze(const sources::Registry& registry, card::act::CardActs& acts,
                             const wire::op::Analyze& request);

// The domain's one entry for a decoded operation.
wire::OperationResult serve(const wire::Operation& operation);

}  // namespace tessal_host::protocol::suggest
