// The finishing step: frames of the data chunk, markers placed against them,
// the splices they make with their labels, and the closing of the findings.
#include <algorithm>
#include <map>
#include <set>

#include "morphagene/inspect/walk.hpp"

namespace tessal_morphagene::inspect::walk {

using report::FourCc;
namespace f = findings::finding;

namespace {

// FromZeroWithEnd needs ids starting at 0, consecutive, none at frame 0 and at least one at the
// end. FromOne needs ids starting at 1, consecutive and none at the end. Everything else is
// Irregular.
report::MarkerConvention convention_of(const report::Markers& m, std::size_t points) {
    if (points == 0) return report::MarkerConvention::NoMarkers;
    if (m.first_id == 0u && m.consecutive && m.at_zero.empty() && !m.at_end.empty())
        return report::MarkerConvention::FromZeroWithEnd;
    if (m.first_id == 1u && m.consecutive && m.at_end.empty()) return report::MarkerConvention::FromOne;
    return report::MarkerConvention::Irregular;
}

// Sorts cue points against the frame count into at-zero, at-end and past-end lists. The distinct
// frames strictly inside (0, frames) become boundaries, and the splices are the spans between
// them.
report::Markers place_markers(Walk& walk, std::uint64_t frames) {
    // The static empty vector gives the reference something to bind to when no cue was read.
    static const std::vector<report::CuePoint> none;
    const auto& points = walk.cue.record ? walk.cue.record->points : none;

    report::Markers m;
    m.frames = frames;
    std::map<std::uint64_t, std::vector<std::uint32_t>> groups;  // frame -> ids in file order
    for (const auto& p : points) {
        const std::uint64_t at = p.sample_offset;
        if (at == 0) {
            m.at_zero.push_back(p.id);
        } else if (at == frames) {
            m.at_end.push_back(p.id);
        } else if (at > frames) {
            m.past_end.push_back(p.id);
            walk.raise(f::MarkerPastEnd{p.id, at, frames});
        }
        // Every point is grouped, including those at 0, at the end and past the end, so a shared
        // frame is reported at any position.
        groups[at].push_back(p.id);
    }
    // std::map iterates in ascending frame order, so the boundaries come out sorted and without
    // repeats.
    for (const auto& [frame, ids] : groups)
        if (ids.size() > 1) walk.raise(f::SharedMarkerFrame{frame, ids});
    // MarkersOutOfOrder is raised at most once, on the first descent found.
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (points[i].sample_offset < points[i - 1].sample_offset) {
            walk.raise(f::MarkersOutOfOrder{});
            break;
        }
    }
    for (const auto& [frame, ids] : groups)
        if (frame > 0 && frame < frames) m.boundaries.push_back(frame);

    // The first "labl" of each cue identifier names its splice.
    std::map<std::uint32_t, std::uint32_t> label_of;
    // emplace keeps only the first labl for each cue id, and the label is stored as an index into
    // walk.labels.
    for (std::size_t i = 0; i < walk.labels.size(); ++i)
        if (walk.labels[i].chunk == FourCc::of("labl"))
            label_of.emplace(walk.labels[i].cue_id, static_cast<std::uint32_t>(i));

    if (frames > 0) {
        m.splices.reserve(m.boundaries.size() + 1);
        // n boundaries make n+1 splices. For example, frames 100 with boundaries {30, 70} give
        // [0,30), [30,70) and [70,100).
        for (std::size_t k = 0; k <= m.boundaries.size(); ++k) {
            report::Splice s;
            s.start = k == 0 ? 0 : m.boundaries[k - 1];
            s.end = k < m.boundaries.size() ? m.boundaries[k] : frames;
            // A splice's ids are the points at its start frame; the first splice gets the frame-0
            // points, if any.
            if (auto g = groups.find(s.start); g != groups.end()) s.ids = g->second;
            for (std::uint32_t id : s.ids) {
                if (auto l = label_of.find(id); l != label_of.end()) {
                    s.label = l->second;
                    break;
                }
            }
            m.splices.push_back(std::move(s));
        }
    }
    m.splice_count = m.splices.size();

    if (!points.empty()) m.first_id = points.front().id;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The max id is tested before the +1, so 0xFFFFFFFF followed by 0 is not counted as
        // consecutive.
        if (points[i - 1].id == 0xFFFF'FFFFu || points[i].id != points[i - 1].id + 1) {
            m.consecutive = false;
            break;
        }
    }
    m.complete = walk.complete && (!walk.cue.record || walk.cue.record->complete);
    m.convention = convention_of(m, points.size());
    return m;
}

}  // namespace

report::Inspection finish(Walk&& walk, report::RiffHeader header) {
    report::Inspection out;
    header.trailing = std::move(walk.trailing);

    // NoFormat is raised only when no fmt chunk was met at all; one met but left unread does not
    // trigger it.
    if (!walk.fmt.met()) walk.raise(f::NoFormat{});
    if (!walk.data) walk.raise(f::NoData{});

    if (walk.data) {
        report::DataChunk d{walk.data->offset, walk.data->size, walk.data->present, std::nullopt, std::nullopt};
        if (walk.fmt.record) {
            const std::uint16_t align = walk.fmt.record->block_align;
            if (align == 0) {
                walk.raise(f::ZeroBlockAlign{});
            } else {
                // For example, size 10 with align 4 gives 2 frames and remainder 2, which raises
                // PartialFrame.
                d.frames = d.size / align;
                d.remainder = d.size % align;
                if (*d.remainder != 0) walk.raise(f::PartialFrame{*d.remainder});
            }
        }
        out.data = d;
    }
    const std::optional<std::uint64_t> frames = out.data ? out.data->frames : std::nullopt;

    // The fact count is compared only when both it and the frame count are known.
    if (walk.fact.record && walk.fact.record->frames && frames && *walk.fact.record->frames != *frames)
        walk.raise(f::FactMismatch{*walk.fact.record->frames, *frames});

    // A cue met but left unread gives no markers, since its points are unknown; with no cue at
    // all, the markers are placed with no points.
    const bool cue_usable = !walk.cue.met() || walk.cue.record.has_value();
    if (frames && cue_usable) out.markers = place_markers(walk, *frames);

    // Labels are checked against cue ids only when the ids are known; if the cue was met but not
    // read, the check is skipped.
    if (walk.cue.record) {
        std::set<std::uint32_t> ids;
        for (const auto& p : walk.cue.record->points) ids.insert(p.id);
        for (const auto& label : walk.labels)
            if (!ids.contains(label.cue_id)) walk.raise(f::LabelWithoutCue{label.cue_id});
    } else if (!walk.cue.met()) {
        for (const auto& label : walk.labels) walk.raise(f::LabelWithoutCue{label.cue_id});
    }

    out.riff = std::move(header);
    out.fmt = std::move(walk.fmt.record);
    out.fact = std::move(walk.fact.record);
    out.cue = std::move(walk.cue.record);
    out.labels = std::move(walk.labels);
    out.chunks = std::move(walk.chunks);
    out.limits = walk.limits;
    out.complete = walk.complete;
    // dropped is read before the findings are taken, and the extra FindingsDropped entry may push
    // the list one past the limit.
    const std::uint64_t dropped = walk.collector.dropped();
    out.findings = walk.collector.take_findings();
    if (dropped > 0) out.findings.push_back(f::FindingsDropped{walk.collector.limit(), dropped});
    return out;
}

}  // namespace tessal_morphagene::inspect::walk
