// Suggested cuts: the source frames the musician accepted, placed in one
// splice of the current revision as a manual slicing request of source-frame
// positions, with the frames that cannot be cuts set aside. Changes nothing.
#include "host/protocol/reel/session.hpp"

#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::session {

namespace {

using wire::cap32;
namespace ws = wire_slice;
namespace wsu = wire_suggest;
namespace cuts_outcome = wsu::suggested_cuts_outcome;

// Every refusal except an unknown source is reported in slicing's terms through this wrapper.
wsu::SuggestedCutsOutcome slicing_refused(ws::SliceRefusalWire reason) {
    return cuts_outcome::Refused{wsu::suggested_cuts_refusal::Slicing{reason}};
}

// The current version whose file bytes have this SHA-256, in ascending source order.
std::optional<tessal_reel::SourceVersionId> version_of(const SourceRegistry& registry, const text::Digest& source) {
    // Only each source's current version is compared, so a digest of an older version finds
    // nothing.
    for (const auto id : registry.source_ids(0, registry.source_count())) {
        const auto version = registry.current_version(id);
        if (version && version->hash.text() == source.str()) return version->id;
    }
    return std::nullopt;
}

}  // namespace

// Steps run in order: find the source, reject splice 0, place the frames in the arrangement, then
// check the count and build the request. No preview is held and the reel is not changed.
wsu::SuggestedCutsOutcome ReelSession::suggested_cuts(std::uint32_t splice, const text::Digest& source,
                                                      const wsu::SuggestedFrames& frames) {
    const auto version = version_of(registry, source);
    if (!version) return cuts_outcome::Refused{wsu::suggested_cuts_refusal::UnknownSource{}};
    // Splice 0 is refused here with an empty detail, before an id is issued for it.
    if (splice == 0) return slicing_refused({ws::SliceCode::unknown_splice, {}});

    // Frames are widened to 64 bits, the form place takes.
    const std::vector<std::uint64_t> wide(frames.begin(), frames.end());
    auto placed = arrangement.place(tessal_reel::SpliceId::issued(splice), *version, wide);
    if (!placed) {
        using R = tessal_reel::suggestions::PlaceRefusal;
        const auto& refusal = placed.error();
        // An unknown splice reports its number in the first detail slot.
        if (refusal.is<R::UnknownSplice>()) return slicing_refused({ws::SliceCode::unknown_splice, {splice, 0, 0}});
        if (const auto* slicing = refusal.get<R::Slicing>())
            return slicing_refused(ws::slice_refusal(slicing->refusal));
        // Any other placement refusal is reported as other.
        return slicing_refused({ws::SliceCode::other, {}});
    }

    wsu::SetAsideRows skipped;
    skipped.reserve(placed->skipped.size());
    // Set-aside frames keep the order place gave them, each narrowed by cap32.
    for (const auto& s : placed->skipped) skipped.push_back({cap32(s.frame), wsu::set_aside_reason(s.reason)});
    // When every frame was set aside, the reasons still come back, as NothingToCut.
    if (placed->positions.empty()) return cuts_outcome::NothingToCut{std::move(skipped)};

    const auto& profile = arrangement.profile();
    // The limit counts the splices there would be: for example 301 positions plus 1 current splice
    // gives 302, against the profile's max_splices.
    if (placed->positions.size() > ws::max_positions)
        return slicing_refused({ws::SliceCode::too_many_splices,
                                {cap32(placed->positions.size() + arrangement.current().splices().size()),
                                 profile.max_splices, 0}});
    ws::slice_request::Manual request;
    request.positions.reserve(placed->positions.size());
    for (const auto& p : placed->positions) {
        // Each placed position is read as a source-frame position; std::get throws on any other
        // alternative.
        const auto& at = std::get<tessal_reel::slicing::position::SourceFrame>(p);
        request.positions.push_back(
            ws::position_wire::SourceFrame{cap32(at.splice.get()), cap32(at.span), cap32(at.frame)});
    }
    return cuts_outcome::Placed{std::move(request), std::move(skipped)};
}

}  // namespace tessal_host::protocol::reel::session
