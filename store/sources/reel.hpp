#pragma once
// A reel file (RIFF/WAVE with cue markers, as the module writes them) made
// into a registered source and a new reel revision whose splices follow its
// markers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "morphagene/inspect/report.hpp"
#include "reel/ids.hpp"
#include "reel/revision.hpp"
#include "store/sources/channels.hpp"
#include "store/sources/compat.hpp"
#include "store/sources/registry.hpp"
#include "store/sources/scan.hpp"

namespace tessal_store::sources::reel {

using tessal_morphagene::inspect::report::MarkerConvention;

// A label that had to be changed to be valid.
struct LabelAdjustment {
    std::string as_read;   // as the file holds it
    std::string adjusted;  // as the splice takes it
    std::uint32_t cue_id = 0;
    bool operator==(const LabelAdjustment&) const = default;
};

struct Imported {
    std::optional<Registered> registered;  // absent when the file decodes to no frames
    tessal_reel::ReelRevision revision;
    std::vector<LabelAdjustment> label_adjustments;  // in splice order
    // The inspector read the whole file and, when it has cue markers, every
    // declared cue point.
    bool complete = false;
    MarkerConvention convention = MarkerConvention::NoMarkers;
};

// Assesses and registers the file, and builds the revision `revision` of
// `reel` from its markers: one splice per marker splice, labels cleaned of
// control characters and cut to 255 bytes; one unlabelled splice over the
// whole file when it has no markers. On success `registry` holds the source;
// callers work on a clone and adopt it only then.
std::expected<Imported, RegistryError> import_reel(SourceRegistry& registry, const std::filesystem::path& path,
                                                   ModuleFormat module, tessal_reel::ReelId reel,
                                                   tessal_reel::RevisionId revision, const ChannelPolicy& policy);

// The same, with the caller's hook called during the assessment.
std::expected<Imported, RegistryError> import_reel_hooked(SourceRegistry& registry, const std::filesystem::path& path,
                                                          ModuleFormat module, tessal_reel::ReelId reel,
                                                          tessal_reel::RevisionId revision,
                                                          const ChannelPolicy& policy, const scan::StageHook& hook);

namespace detail {

// An import of a reel, which also hands back the facts of a file that the
// reel inspector refused, so that the file can be taken as plain audio
// without assessing it a second time.
struct Attempt {
    std::expected<Imported, RegistryError> imported;
    std::optional<SourceFacts> not_a_reel;
};

Attempt attempt(SourceRegistry& registry, const std::filesystem::path& path, ModuleFormat module,
                tessal_reel::ReelId reel, tessal_reel::RevisionId revision, const ChannelPolicy& policy,
                const scan::StageHook& hook);

// The label text without characters below U+0020 or from U+007F to U+009F,
// cut to at most 255 bytes at a character boundary.
std::string cleaned_label(std::string_view text);

}  // namespace detail

}  // namespace tessal_store::sources::reel

namespace tessal_store::sources {
using reel::import_reel;
using reel::import_reel_hooked;
using reel::Imported;
using reel::LabelAdjustment;
}  // namespace tessal_store::sources
