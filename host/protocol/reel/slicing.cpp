// Slicing previews: a request of the wire made the reel model's, previewed,
// and held under a number until it is applied or the revision changes.
#include "host/protocol/reel/session.hpp"

#include "reel/overload.hpp"

#include <numeric>

namespace tessal_host::protocol::reel::session {

namespace {

using tessal_reel::Overload;
using tessal_reel::SpliceId;
namespace model = tessal_reel::slicing;
namespace ws = wire_slice;

// The request refused before the model sees it: `invalid_number`.
struct InvalidNumber {};
// Every failed wire conversion is the single refusal `InvalidNumber`, carrying no detail.
template <class T>
using Converted = std::expected<T, InvalidNumber>;

// A zero denominator is refused; the rest is reduced by the gcd. For example, 6/4 becomes 3/2, and
// 0/5 becomes 0/1 since gcd(0, 5) is 5.
Converted<model::Fraction> fraction(const ws::FractionWire& f) {
    if (f.denominator == 0) return std::unexpected(InvalidNumber{});
    const std::uint32_t d = std::gcd(f.numerator, f.denominator);
    return model::Fraction{f.numerator / d, f.denominator / d};
}

// Splice id 0 is refused before `SpliceId::issued` sees it. Frame bounds pass through unchecked,
// so their order is left to the model.
Converted<model::Region> region(const ws::RegionWire& r) {
    if (const auto* s = std::get_if<ws::region_wire::Splices>(&r)) {
        if (s->first == 0 || s->last == 0) return std::unexpected(InvalidNumber{});
        return model::region::Splices{SpliceId::issued(s->first), SpliceId::issued(s->last)};
    }
    const auto& f = std::get<ws::region_wire::Frames>(r);
    return model::region::Frames{f.start, f.end};
}

// Output frames pass as they are; seconds go through `fraction`; a source frame naming splice 0 is
// refused.
Converted<model::Position> position(const ws::PositionWire& p) {
    return std::visit(Overload{
                          [](const ws::position_wire::OutputFrame& x) -> Converted<model::Position> {
                              return model::position::OutputFrame{x.frame};
                          },
                          [](const ws::position_wire::Seconds& x) -> Converted<model::Position> {
                              auto s = fraction(x.seconds);
                              if (!s) return std::unexpected(s.error());
                              return model::position::Seconds{*s};
                          },
                          [](const ws::position_wire::SourceFrame& x) -> Converted<model::Position> {
                              if (x.splice == 0) return std::unexpected(InvalidNumber{});
                              return model::position::SourceFrame{SpliceId::issued(x.splice), x.span, x.frame};
                          },
                      },
                      p);
}

// Every wire field is converted before the model is asked, so the model never sees a zero
// denominator or splice id 0.
Converted<tessal_reel::SliceRequest> request_of(const ws::SliceRequestWire& wire_request) {
    return std::visit(
        Overload{
            [](const ws::slice_request::Manual& m) -> Converted<tessal_reel::SliceRequest> {
                model::request::Manual out;
                out.positions.reserve(m.positions.size());
                for (const auto& p : m.positions) {
                    auto converted = position(p);
                    // The first bad position refuses the whole manual request.
                    if (!converted) return std::unexpected(converted.error());
                    out.positions.push_back(*converted);
                }
                return out;
            },
            [](const ws::slice_request::Equal& e) -> Converted<tessal_reel::SliceRequest> {
                auto r = region(e.region);
                if (!r) return std::unexpected(r.error());
                // The part count passes unchecked; the model decides whether it is acceptable.
                return model::request::Equal{*r, e.parts};
            },
            [](const ws::slice_request::FixedDuration& f) -> Converted<tessal_reel::SliceRequest> {
                auto r = region(f.region);
                auto s = fraction(f.seconds);
                if (!r || !s) return std::unexpected(InvalidNumber{});
                return model::request::FixedDuration{*r, *s};
            },
            [](const ws::slice_request::Tempo& t) -> Converted<tessal_reel::SliceRequest> {
                auto r = region(t.region);
                auto bpm = fraction(t.bpm);
                auto beats = fraction(t.beats_per_slice);
                auto offset = fraction(t.offset.seconds);
                // All four conversions run before the check, and any single failure refuses the
                // request.
                if (!r || !bpm || !beats || !offset) return std::unexpected(InvalidNumber{});
                // Any direction other than `after` is taken as before.
                const auto direction = t.offset.direction == ws::Direction::after ? model::TempoDirection::After
                                                                                   : model::TempoDirection::Before;
                return model::request::Tempo{*r, *bpm, *beats, model::TempoOffset{direction, *offset}};
            },
        },
        wire_request);
}

// A refusal with only a code and empty details.
ws::PreviewOutcome refused(ws::SliceCode code) { return ws::preview_outcome::Refused{{code, {}}}; }

}  // namespace

// Converts the request, asks the model for a preview, lists its boundaries and holds the preview
// under a new number. `request_at` is stored as given and is not compared with the current
// revision here.
ws::PreviewOutcome ReelSession::slice_preview(const wire::RevisionRef& request_at,
                                              const ws::SliceRequestWire& request) {
    auto converted = request_of(request);
    if (!converted) return refused(ws::SliceCode::invalid_number);
    auto preview = arrangement.preview_slices(*converted);
    // The model's own refusals are mapped through `slice_refusal`.
    if (!preview) return ws::preview_outcome::Refused{ws::slice_refusal(preview.error())};

    // Wraps from the largest value to 1, so preview numbers are never 0.
    preview_counter = preview_counter == std::numeric_limits<std::uint32_t>::max() ? 1 : preview_counter + 1;
    // The counter has already advanced, so this refusal consumes a number while leaving any
    // earlier held preview in place.
    if (preview->boundaries.size() > ws::max_boundary_rows) return refused(ws::SliceCode::too_many_to_list);
    ws::preview_outcome::Previewed out;
    out.preview = preview_counter;
    out.boundaries.reserve(preview->boundaries.size());
    for (const auto& b : preview->boundaries) out.boundaries.push_back(ws::boundary_row(b));
    out.capacity = ws::capacity_row(*preview);
    // Replaces any held preview. The next commit clears it, so it lasts only while this revision
    // is current.
    held_preview = HeldPreview{preview_counter, request_at, std::move(*preview)};
    return out;
}

}  // namespace tessal_host::protocol::reel::session
