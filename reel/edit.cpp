/*
 * Applies one edit command to a working vector of splices in place, and builds edit logs with
 * their identifier watermarks. apply_command records the list's size, then dispatches on the
 * command's alternative through std::visit with an Overload of lambdas. Commands that name a
 * splice locate it with find, and Split, Trim and Fade hand off to helpers in the anonymous
 * namespace. Every change to a source span's bounds or treatment goes through remade, so
 * SourceSpan::make checks the span again and its ModelError comes back as an EditRefusal. Commands
 * that create a splice give it the caller's next identifier and return it.
 */
#include "reel/edit.hpp"

#include <algorithm>
#include <limits>

#include "reel/level.hpp"
#include "reel/overload.hpp"

namespace tessal_reel::edit {
namespace {

using Result = std::expected<std::optional<SpliceId>, EditRefusal>;
// Used by EditLog::make to refuse when adding one to an identifier would wrap around.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Front to back, as the splice named by a command is found.
std::expected<std::size_t, EditRefusal> find(const std::vector<Splice>& list, SpliceId id) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return std::unexpected(EditRefusal::UnknownSplice{id});
}

// Keeps the span's version and channel mapping but takes new bounds and treatment, so
// SourceSpan::make judges the result as it would any new span.
std::expected<Span, EditRefusal> remade(const SourceSpan& s, std::uint64_t start, std::uint64_t end,
                                        const SpanTreatment& treatment) {
    auto span = SourceSpan::make(s.version(), start, end, s.mapping(), treatment);
    if (!span) return std::unexpected(EditRefusal(span.error()));
    return Span(*span);
}

// Builds the left and right span lists separately and touches the list only after every check has
// passed. A refusal therefore leaves the list unchanged.
Result split(std::vector<Splice>& list, const command::Split& c, SpliceId next) {
    auto at = find(list, c.splice);
    if (!at) return std::unexpected(at.error());
    Splice& splice = list[*at];
    const auto m = splice.spans.size();
    std::vector<Span> left;
    std::vector<Span> right;
    if (const auto* b = std::get_if<SplitBoundary>(&c.at)) {
        // A boundary cut needs at least one span on each side: with spans [A,B,C], span 1 gives
        // [A] and [B,C], while 0 or 3 is refused.
        if (b->span == 0 || b->span >= m) return std::unexpected(EditRefusal(ModelError::InvalidSplitPoint{}));
        left.assign(splice.spans.begin(), splice.spans.begin() + static_cast<std::ptrdiff_t>(b->span));
        right.assign(splice.spans.begin() + static_cast<std::ptrdiff_t>(b->span), splice.spans.end());
    } else {
        const auto& w = std::get<SplitWithin>(c.at);
        if (w.span >= m) return std::unexpected(EditRefusal(ModelError::InvalidSplitPoint{}));
        const Span& cut = splice.spans[w.span];
        // The offset must fall strictly inside the span, so both parts get at least one frame.
        if (w.offset == 0 || w.offset >= cut.length())
            return std::unexpected(EditRefusal(ModelError::InvalidSplitPoint{}));
        left.assign(splice.spans.begin(), splice.spans.begin() + static_cast<std::ptrdiff_t>(w.span));
        if (const auto* silence = cut.silent()) {
            left.push_back(*Span::silence(w.offset));
            right.push_back(*Span::silence(silence->frames() - w.offset));
        } else {
            const auto& s = *cut.source();
            // The left part keeps the fade-in and the right part the fade-out, while both keep the
            // gain. Source [10,110) cut at offset 40 gives [10,50) and [50,110).
            auto l = remade(s, s.start(), s.start() + w.offset, SpanTreatment{s.fade_in(), std::nullopt, s.gain()});
            if (!l) return std::unexpected(l.error());
            auto r = remade(s, s.start() + w.offset, s.end(), SpanTreatment{std::nullopt, s.fade_out(), s.gain()});
            if (!r) return std::unexpected(r.error());
            left.push_back(*l);
            right.push_back(*r);
        }
        right.insert(right.end(), splice.spans.begin() + static_cast<std::ptrdiff_t>(w.span) + 1, splice.spans.end());
    }
    splice.spans = std::move(left);
    // The original splice keeps its identifier and label, and the right part becomes a new splice
    // directly after it.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(*at) + 1, Splice{next, c.label, std::move(right)});
    return next;
}

// Start and End apply only to source spans and Length only to silence; other pairings are refused
// as SpanKindMismatch.
Result trim(std::vector<Splice>& list, const command::Trim& c) {
    auto at = find(list, c.splice);
    if (!at) return std::unexpected(at.error());
    Splice& splice = list[*at];
    if (c.span >= splice.spans.size())
        return std::unexpected(EditRefusal::SpanOutOfRange{c.splice, c.span, splice.spans.size()});
    Span& span = splice.spans[c.span];
    if (const auto* s = span.source()) {
        if (c.edge == TrimEdge::Length) return std::unexpected(EditRefusal::SpanKindMismatch{c.splice, c.span});
        // c.to becomes the new first source frame or the new one-past-last frame; the other bound
        // and the treatment are kept.
        auto r = c.edge == TrimEdge::Start ? remade(*s, c.to, s->end(), s->treatment())
                                           : remade(*s, s->start(), c.to, s->treatment());
        if (!r) return std::unexpected(r.error());
        span = *r;
        return std::nullopt;
    }
    if (c.edge != TrimEdge::Length) return std::unexpected(EditRefusal::SpanKindMismatch{c.splice, c.span});
    // Span::silence's own refusal is passed on unchanged.
    auto silence = Span::silence(c.to);
    if (!silence) return std::unexpected(EditRefusal(silence.error()));
    span = *silence;
    return std::nullopt;
}

Result fade(std::vector<Splice>& list, const command::Fade& c) {
    auto at = find(list, c.splice);
    if (!at) return std::unexpected(at.error());
    Splice& splice = list[*at];
    // The fade applies to the splice's first span for Start and its last span for End.
    Span& span = c.edge == SpliceEdge::Start ? splice.spans.front() : splice.spans.back();
    const auto* s = span.source();
    if (!s) return std::unexpected(EditRefusal::NoSourceAudio{c.splice});
    SpanTreatment t = s->treatment();
    (c.edge == SpliceEdge::Start ? t.fade_in : t.fade_out) = c.fade;
    auto r = remade(*s, s->start(), s->end(), t);
    if (!r) return std::unexpected(r.error());
    span = *r;
    return std::nullopt;
}

}  // namespace

std::expected<EditCommand, ModelError> EditCommand::insert_silence(std::uint64_t index, SpliceLabel label,
                                                                   std::uint64_t frames) {
    auto silence = Span::silence(frames);
    if (!silence) return std::unexpected(silence.error());
    // The splice created by this insert holds this single silence span.
    return EditCommand(Insert{index, std::move(label), {*silence}});
}

Result apply_command(std::vector<Splice>& list, const EditCommand& command, SpliceId next) {
    // Captured before any change, so the range checks compare against the list's original length.
    const std::uint64_t n = list.size();
    return std::visit(
        Overload{
            [&](const command::Insert& c) -> Result {
                // An index equal to the length appends at the end.
                if (c.index > n) return std::unexpected(EditRefusal::IndexOutOfRange{c.index, n});
                if (c.spans.empty()) return std::unexpected(EditRefusal(ModelError::EmptySplice{}));
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(c.index), Splice{next, c.label, c.spans});
                return next;
            },
            [&](const command::Remove& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
                return std::nullopt;
            },
            [&](const command::Move& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                // c.to is the final index within a list of the same length, so it must be below n.
                if (c.to >= n) return std::unexpected(EditRefusal::IndexOutOfRange{c.to, n});
                auto first = list.begin();
                auto from = first + static_cast<std::ptrdiff_t>(*at);
                auto to = first + static_cast<std::ptrdiff_t>(c.to);
                // Moving forward shifts the splices after the moved one back by one: [A,B,C,D]
                // with A moved to 2 gives [B,C,A,D]. Moving back shifts them forward: D moved to 1
                // gives [A,D,B,C].
                if (from < to)
                    std::rotate(from, from + 1, to + 1);
                else if (to < from)
                    std::rotate(to, from, from + 1);
                return std::nullopt;
            },
            [&](const command::Duplicate& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                // The copy takes the new identifier, the same label and spans, and is placed right
                // after the original.
                Splice copy{next, list[*at].label, list[*at].spans};
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(*at) + 1, std::move(copy));
                return next;
            },
            [&](const command::Split& c) -> Result { return split(list, c, next); },
            [&](const command::RemoveBoundary& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                // The last splice has no following splice to join.
                if (*at + 1 >= n) return std::unexpected(EditRefusal::NoFollowingSplice{c.splice});
                auto& following = list[*at + 1].spans;
                // The following splice's spans are appended to this splice, and the following
                // splice, with its identifier and label, is then dropped.
                list[*at].spans.insert(list[*at].spans.end(), following.begin(), following.end());
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at) + 1);
                return std::nullopt;
            },
            [&](const command::Rename& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                list[*at].label = c.label;
                return std::nullopt;
            },
            [&](const command::Trim& c) -> Result { return trim(list, c); },
            [&](const command::Gain& c) -> Result {
                auto at = find(list, c.splice);
                if (!at) return std::unexpected(at.error());
                // with_gain builds a new splice or refuses; the list entry is replaced only on
                // success.
                auto gained = level::with_gain(list[*at], c.hundredths_db);
                if (!gained) return std::unexpected(gained.error());
                list[*at] = std::move(*gained);
                return std::nullopt;
            },
            [&](const command::Fade& c) -> Result { return fade(list, c); },
        },
        command.value);
}

std::expected<EditLog, EditRefusal> EditLog::make(ReelRevision revision) {
    std::uint64_t largest = 0;
    // Stays 0 for a reel without splices, so the next splice identifier becomes 1.
    for (const auto& s : revision.splices()) largest = std::max(largest, s.id.get());
    // Either watermark is one past a current value, so a value already at the maximum would
    // overflow. For example, splices 3 and 7 at revision 4 give watermarks 8 and 5.
    if (largest == u64_max || revision.revision().get() == u64_max)
        return std::unexpected(EditRefusal::IdsExhausted{});
    const std::uint64_t next_revision = revision.revision().get() + 1;
    return EditLog(std::move(revision), largest + 1, next_revision);
}

std::expected<EditLog, EditRefusal> EditLog::with_watermarks(ReelRevision revision, std::uint64_t next_splice,
                                                             std::uint64_t next_revision) {
    // The next revision must be above the current one, and the next splice identifier above every
    // identifier already in use, so that no identifier is issued twice.
    if (next_revision <= revision.revision().get()) return std::unexpected(EditRefusal::WatermarkReissue{});
    for (const auto& s : revision.splices())
        if (next_splice <= s.id.get()) return std::unexpected(EditRefusal::WatermarkReissue{});
    return EditLog(std::move(revision), next_splice, next_revision);
}

}  // namespace tessal_reel::edit
