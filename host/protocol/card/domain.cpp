/*
 * Serves each card operation. `card.volumes` lists the volumes folder. `card.contents` and
 * `card.organize` start a contents job, without and with a reel. Status and cancel query that
 * job's registry. `card.open_copy` checks the reel, its volume and the snapshot store, then passes
 * a card reel to the project domain, which starts the copy. Every failed check in `open_copy`
 * gives the same `unavailable` refusal, so the client cannot tell which check failed.
 */
#include "host/protocol/card/domain.hpp"

#include "host/protocol/card/contents_job.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/reel/domain.hpp"
#include "host/protocol/returns/store.hpp"

namespace tessal_host::protocol::card {
namespace {

// The checks of `card.open_copy` before the copy is handed to the reel
// domain: the named reel, its listed and supported volume, and the snapshot
// store that takes the copy. The copy runs as the reel domain's job.
std::expected<OperationResult, Refusal> open_copy(const op::OpenCopy& request) {
    const Refusal unavailable{Unavailable{}};
    // The reel check comes before any volume lookup, so a bad slot, name or version is refused
    // without reading the volumes folder.
    auto observed = contents::observed(request.slot, request.name.str(), request.version.str());
    if (!observed) return std::unexpected(unavailable);
    auto volume = listed(request.volume.str());
    if (!volume) return std::unexpected(unavailable);
    if (!std::holds_alternative<tessal_card::volume::classify::Supported>(volume->classification.verdict))
        return std::unexpected(unavailable);
    auto store = returns::store::folder(returns::store::snapshot_store_variable);
    if (!store) return std::unexpected(unavailable);

    // The display name comes from the name the client sent, which `observed` has just matched to
    // the slot.
    reel::import::read_card_copy::CardReel reel{std::move(*volume), std::move(*observed), std::move(*store),
                                                reel::session::display_name(request.name.str())};
    // The hand-off, under the document lock, which names where copied audio goes.
    auto started = project::open_copy(*project::DOMAIN(), std::move(reel), request.at);
    // A refusal from the project domain is passed back unchanged.
    if (!started) return std::unexpected(started.error());
    return result::OpenCopy{*started};
}

}  // namespace

std::expected<OperationResult, Refusal> serve(Operation operation) {
    // The final else serves every alternative not named above, which today is only OpenCopy; a new
    // Operation alternative would fall into it too.
    return std::visit(
        [](auto& request) -> std::expected<OperationResult, Refusal> {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, op::Volumes>) {
                auto volumes = volumes_in(volumes_folder::current());
                if (!volumes) return std::unexpected(volumes.error());
                return result::Volumes{std::move(*volumes)};
            } else if constexpr (std::is_same_v<T, op::Contents>) {
                // Passing no reel makes the job list the whole card.
                auto started = contents::start_job(request.volume.str(), std::nullopt);
                if (!started) return std::unexpected(started.error());
                return result::Contents{*started};
            } else if constexpr (std::is_same_v<T, op::Organize>) {
                auto started = contents::start_job(request.volume.str(), request.reel);
                if (!started) return std::unexpected(started.error());
                return result::Organize{*started};
            } else if constexpr (std::is_same_v<T, op::ContentsStatus>) {
                return result::ContentsStatus{contents::status(request.job)};
            } else if constexpr (std::is_same_v<T, op::ContentsCancel>) {
                return result::ContentsCancel{contents::cancel(request.job)};
            } else {
                return open_copy(request);
            }
        },
        operation);
}

}  // namespace tessal_host::protocol::card
