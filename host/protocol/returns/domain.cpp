/*
 * Routes each return-domain operation to its handler and answers Unavailable when the snapshot
 * store, the volume listing or the returns folder cannot be had. Seven of the ten handlers open
 * the store afresh on every call and hand it to the capture, listing, pages, extract, import or
 * reference code. Capture status and cancel go to the JOBS() table, and import status to
 * import::status. None of those three lambdas opens the store, so they answer even without one.
 * Snapshot listings are capped at 256 entries, with the rest counted as older.
 */
#include "host/protocol/returns/domain.hpp"

#include "host/protocol/card/volumes.hpp"
#include "host/protocol/common/numbers.hpp"
#include "host/protocol/reel/domain.hpp"
#include "host/protocol/returns/extract.hpp"
#include "host/protocol/returns/import.hpp"
#include "host/protocol/returns/jobs.hpp"
#include "host/protocol/returns/pages.hpp"
#include "host/protocol/returns/store.hpp"
#include "reel/overload.hpp"

#include <algorithm>

namespace tessal_host::protocol::returns {

using tessal_reel::Overload;
using Answer = std::expected<wire::OperationResult, Refusal>;

namespace {

// This is the most summaries one listing returns; any beyond it are only counted, in `older`.
constexpr std::size_t listed_snapshots = 256;

std::unexpected<Refusal> unavailable() { return std::unexpected(Refusal{Unavailable{}}); }

// Summaries are taken in the store's listing order up to the cap. For example, 301 snapshots give
// 256 entries and older = 45.
Answer snapshots() {
    auto opened = store::open();
    if (!opened) return unavailable();
    auto listing = store::listing(*opened);
    if (!listing) return unavailable();
    wire::result::Snapshots out;
    const std::size_t n = listing->snapshots.size();
    for (std::size_t i = 0; i < n && i < listed_snapshots; ++i)
        out.snapshots.push_back(store::summary(listing->snapshots[i].first, listing->snapshots[i].second));
    // The count beyond the cap is zero when n is 256 or fewer, and it is passed through cap32 for
    // the 32-bit wire field.
    out.older = common::cap32(n > listed_snapshots ? n - listed_snapshots : 0);
    out.newer = listing->newer;
    out.unreadable = listing->unreadable;
    return out;
}

// Capture is refused as Unavailable if either the store cannot be opened or the volumes cannot be
// listed, before any capture starts.
Answer capture(const wire::op::Capture& request) {
    auto opened = store::open();
    if (!opened) return unavailable();
    // Lists the mounted volumes within their budget; the key is then found
    // in this listing.
    auto volumes = card::volumes_in(card::volumes_folder::current());
    if (!volumes) return unavailable();
    // capture_volume takes the opened store by move, with the requested volume key as text.
    return wire::result::Capture{capture_volume(std::move(*opened), request.volume.str())};
}

}  // namespace

// Overload must cover every alternative of wire::Operation with a lambda returning Answer;
// otherwise std::visit does not compile.
Answer dispatch(wire::Operation operation) {
    return std::visit(
        Overload{
            [](const wire::op::Capture& r) -> Answer { return capture(r); },
            [](const wire::op::CaptureStatus& r) -> Answer {
                return wire::result::CaptureStatus{jobs::process::JOBS().status(r.job)};
            },
            [](const wire::op::CaptureCancel& r) -> Answer {
                return wire::result::CaptureCancel{jobs::process::JOBS().cancel(r.job)};
            },
            [](const wire::op::Snapshots&) -> Answer { return snapshots(); },
            [](const wire::op::Compare& r) -> Answer {
                auto opened = store::open();
                if (!opened) return unavailable();
                return wire::result::Compare{pages::compare(*opened, r.before.str(), r.after.str(), r.first)};
            },
            [](const wire::op::Row& r) -> Answer {
                auto opened = store::open();
                if (!opened) return unavailable();
                return wire::result::Row{pages::row(*opened, r.before.str(), r.after.str(), r.index)};
            },
            [](const wire::op::Extract& r) -> Answer {
                auto opened = store::open();
                if (!opened) return unavailable();
                // Extraction also needs the folder that store::folder reads through
                // return_folder_variable; without it the request is Unavailable.
                auto folder = store::folder(store::return_folder_variable);
                if (!folder) return unavailable();
                return wire::result::Extract{extract::serve(*opened, *folder, r.before.str(), r.after.str(), r.slot)};
            },
            [](const wire::op::Import& r) -> Answer {
                // Both accessors are invoked first, even when the store then turns out to be
                // unavailable.
                reel::REEL();
                import::process::JOBS();
                auto opened = store::open();
                if (!opened) return unavailable();
                auto started = import::serve(*opened, r);
                // A refusal from import::serve is passed on as it is, not turned into Unavailable.
                if (!started) return std::unexpected(started.error());
                return wire::result::Import{std::move(*started)};
            },
            [](const wire::op::ImportStatus& r) -> Answer { return wire::result::ImportStatus{import::status(r.job)}; },
            [](const wire::op::Reference& r) -> Answer {
                auto opened = store::open();
                if (!opened) return unavailable();
                return wire::result::Reference{reference::reference_of(*opened, r.snapshot.str())};
            },
        },
        operation);
}

}  // namespace tessal_host::protocol::returns
