#pragma once
// The reel session: the one reel the musician edits, with its revisions and
// undo history, the other reels of the open document, the document's
// sources, the caches that serve the reel window and what the current
// revision offers to audition. The reel domain keeps exactly one, behind its
// session lock; every operation here runs with that lock held.
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/frames.hpp"
#include "host/protocol/reel/gesture.hpp"
#include "host/protocol/reel/import_read.hpp"
#include "host/protocol/reel/peak_store.hpp"
#include "host/protocol/reel/result.hpp"
#include "host/protocol/reel/sample_peak.hpp"
#include "host/protocol/reel/shelf.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/reel/wire_gesture.hpp"
#include "host/protocol/reel/wire_slice.hpp"
#include "host/protocol/reel/wire_suggest.hpp"
#include "host/protocol/suggest/sources.hpp"
#include "host/text.hpp"
#include "reel/arrange.hpp"
#include "reel/plan.hpp"
#include "reel/profile.hpp"
#include "store/sources/registry.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::reel::session {

using audition::stage::SourceFactory;
using audition::stage::StagedRevision;
using tessal_reel::Arrangement;
using tessal_reel::EditCommand;
using tessal_reel::ReelId;
using tessal_reel::RevisionId;
using tessal_reel::TargetProfile;
using tessal_reel::plan::SharedPlan;
using tessal_store::sources::SourceRegistry;

// One source as the suggest domain knows it: where its file is and what its
// current version holds.
using suggest::sources::Staged;

// Offers a committed revision to audition.
using Stage = std::function<void(StagedRevision)>;
// Hands the session's sources to the suggest domain.
using StageSources = std::function<void(std::vector<Staged>)>;

// A new session number: never 0, and different from call to call.
std::uint32_t fresh_session_number();
// The first session number made from these hashed bytes (the clock's
// nanoseconds, the process id, a per-process count), as `fresh_session_number`
// makes it.
std::uint32_t session_number_of(unsigned __int128 nanoseconds, std::uint32_t pid, std::uint64_t count);

// A reel without splices for the Morphagene: ReelId 1, RevisionId 1.
Arrangement empty_arrangement();

// A label from a file or reel name: each control character becomes "?", and
// characters are taken while the label stays within 255 bytes.
text::Label display_name(std::string_view text);

// The slice preview the session holds until it is applied or the revision changes.
struct HeldPreview {
    std::uint32_t number = 0;
    wire::RevisionRef at;  // as the preview request named it
    tessal_reel::SlicePreview preview;
};

class ReelSession {
public:
    // The process's first session: an empty unnamed reel, no sources. The
    // callbacks reach audition and the suggest domain.
    static ReelSession from_environment();
    // The same with callbacks of the caller's.
    static ReelSession made(Stage stage, StageSources stage_sources);

    std::uint32_t number = 0;
    Arrangement arrangement;
    TargetProfile display_profile;  // the device's, limits lifted
    shelf::Shelf shelf;
    SourceRegistry registry;
    std::shared_ptr<const SourceFactory> factory;
    PeakStore peaks;
    SamplePeaks sample_peaks;
    Stage stage;
    StageSources stage_sources;
    std::optional<HeldPreview> held_preview;
    std::uint32_t preview_counter = 0;
    // The display plan of the revision named (none: it did not compile).
    std::optional<std::pair<RevisionId, SharedPlan>> display_cache;
    // What the last commit offered to audition, with the factory it went with.
    std::optional<std::pair<SharedPlan, std::shared_ptr<const SourceFactory>>> staged;
    wire::AuditionState audition = wire::audition_state::Empty{};
    // A project's recovery is on offer: every change of the reel is refused.
    bool waiting = false;

    // --- the session itself ---
    // The current revision as requests name it, reel and revision capped.
    wire::RevisionRef at() const;
    // Turns the session into another document.
    void replace(std::uint32_t new_number, SourceRegistry new_registry, shelf::Reels reels);
    // Makes an edited reel the current one, at `position` of the shelf.
    void insert_edited(std::size_t position, ReelId id, std::optional<std::string> name, Arrangement edited);
    // Whether the session is still the untouched document it started as.
    bool pristine_starter() const;
    // The current revision compiled with the limits lifted; none when it does not compile.
    SharedPlan display_plan();
    wire::ReelSummary summary();

    // --- commit and history ---
    // Ends every change of the current revision: drops what was cached for
    // the previous one and offers the new one to audition.
    void commit();
    // Undoes (true) or redoes one step.
    wire::GestureOutcome step(bool undo);
    // Keeps the current revision and its identifiers, forgetting the history.
    void start_history_here();
    // Rebuilds the source factory from the registry and hands the sources on.
    void rebind_sources();

    // --- gestures and slicing ---
    // Refused while a recovery is on offer; otherwise the gesture.
    wire::GestureOutcome unless_waiting(const Gesture& gesture);
    // Refused while a recovery is on offer, or when the held preview is not
    // `preview` made at `at`; otherwise the held preview applied.
    wire::GestureOutcome unless_waiting(const wire::RevisionRef& request_at, std::uint32_t preview);
    // Applies the commands as one step; `check` first tries them on a copy
    // and refuses a reel the wire cannot carry.
    wire::GestureOutcome apply(std::vector<EditCommand> commands, bool check);
    wire::GestureOutcome apply_preview(const tessal_reel::SlicePreview& preview);
    // Sets the gain of each splice so that its rendered sample peak comes to
    // `peak_hundredths_db` dBFS, as one step.
    wire::GestureOutcome normalise(const wire::SpliceIds& splices, std::int32_t peak_hundredths_db);
    wire_slice::PreviewOutcome slice_preview(const wire::RevisionRef& request_at,
                                             const wire_slice::SliceRequestWire& request);
    wire_suggest::SuggestedCutsOutcome suggested_cuts(std::uint32_t splice, const text::Digest& source,
                                                      const wire_suggest::SuggestedFrames& frames);

    // --- paged reads ---
    std::expected<result::Splices, Refusal> splices(std::uint32_t start, std::uint32_t count);
    std::expected<wire::SpansOutcome, Refusal> spans(std::uint32_t splice, std::uint32_t start, std::uint32_t count);
    std::expected<result::Sources, Refusal> source_rows(std::uint32_t start, std::uint32_t count) const;

    // --- waveforms and the sample peak ---
    // The reel's waveform over output frames [start, end) in `bins` bins.
    wire::PeaksOutcome reel_peaks(std::uint32_t start, std::uint32_t end, std::uint32_t bins);
    // One source's own waveform over its frames.
    wire::PeaksOutcome source_peaks(std::uint32_t source, std::uint32_t start, std::uint32_t end, std::uint32_t bins);
    // The rendered sample peak of a splice of the staged plan.
    wire::SamplePeakOutcome sample_peak(std::uint32_t splice);

    // --- imports ---
    // Takes what an import-like job read into the session in one step and
    // gives its rows completed.
    import::ImportRows commit_import(import::ImportRows rows, std::vector<std::pair<std::size_t, import::Made>> made,
                                     SourceRegistry working, bool allow_new_reels, bool keep_current);

private:
    ReelSession(Arrangement first, Stage stage, StageSources stage_sources);
};

}  // namespace tessal_host::protocol::reel::session

namespace tessal_host::protocol::reel {
using session::ReelSession;
}  // namespace tessal_host::protocol::reel
