#pragma once
// The session's cache of waveform pyramids. A waveform read asks `ready` for
// a source version: it gets the finished pyramid, the failure of its last
// build (reported once), or `Building` while one worker thread, "reel-peaks",
// reads the queued versions one after another. Finished pyramids stay within
// a byte budget, least recently asked dropped first; the commit of a new
// revision drops queued builds it no longer needs. While any source of the
// session lies on a card, each build waits until no card act runs and holds
// a read act while it reads.
#include "host/protocol/audition/stage.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/reel/peaks.hpp"
#include "platform/move_only_function.hpp"
#include "reel/source.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::reel::peak_store {

using audition::stage::SourceFactory;
using tessal_reel::SourceVersion;
using tessal_reel::SourceVersionId;

namespace readiness {
struct Failed {
    peaks::SourceError error;
};
struct Ready {
    std::shared_ptr<const peaks::Pyramid> pyramid;
};
struct Building {};
}  // namespace readiness
using Readiness = std::variant<readiness::Failed, readiness::Ready, readiness::Building>;

// The summed size of the finished pyramids a store keeps: 256 MiB.
inline constexpr std::uint64_t budget = 268'435'456;

// Starts a detached thread of the given name; false when it could not be made.
using Launcher = bool (*)(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body);

struct PeakStoreTestSeam;

class PeakStore {
public:
    // An empty store over the process's card acts.
    PeakStore();

    // The version's pyramid, its failure, or Building (the version is then
    // queued, and the worker started when none runs).
    Readiness ready(const SourceVersion& version, std::shared_ptr<const SourceFactory> factory);
    // Drops every queued build of a version not in `keep`; the build under
    // way and the finished pyramids stay.
    void prune(const std::set<SourceVersionId>& keep);

private:
    friend struct PeakStoreTestSeam;
    struct State;
    PeakStore(std::shared_ptr<card::act::CardActs> acts, Launcher launch, std::uint64_t budget_bytes);
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace tessal_host::protocol::reel::peak_store

namespace tessal_host::protocol::reel {
using peak_store::PeakStore;
}  // namespace tessal_host::protocol::reel
