/*
 * Turns a JSON map into a reel operation and publishes the schema of the same operations.
 * read_operation first finds the "op" tag's index among operation_names, then checks the map's
 * members against members_of at that index, and members builds the matching variant from them by
 * position. Three lists must keep one order: members_of, the switch in members, and the list in
 * operation_schema; the static_assert checks only their count.
 */
#include "host/protocol/reel/operation.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::reel {

namespace kit = common::schema_kit;
using read::Fields;
using read::Read;
using read::Value;

namespace {

// Fixed arrays of member names; members_of views each one as a span, so arrays of different
// lengths can share one table.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// Used by operations whose only member is "op".
constexpr Names<0> no_members = {};
// Shared by reel.splices and reel.sources: a revision reference, then the first row and how many
// rows.
constexpr Names<3> page = {"at", "start", "count"};
constexpr Names<4> spans = {"at", "splice", "start", "count"};
constexpr Names<4> peaks = {"at", "start", "end", "bins"};
constexpr Names<3> sample_peak = {"at", "splice", "cancel"};
constexpr Names<5> source_peaks = {"at", "source", "start", "end", "bins"};
constexpr Names<2> gesture_op = {"at", "gesture"};
constexpr Names<1> at_only = {"at"};
constexpr Names<2> slice_preview = {"at", "request"};
constexpr Names<2> slice_apply = {"at", "preview"};
constexpr Names<4> suggested_cuts = {"at", "splice", "source", "frames"};
constexpr Names<1> import_op = {"files"};
constexpr Names<1> job = {"job"};
constexpr Names<3> export_op = {"at", "destination", "allow_float_headroom"};

// Each operation's members, in published order.
constexpr std::span<const std::string_view> members_of[] = {
    no_members,   page,        spans,          page,       peaks,      sample_peak, source_peaks,
    gesture_op,   at_only,     at_only,        slice_preview, slice_apply, suggested_cuts, import_op,
    no_members,   job,         job,            export_op,  job,        job,
};
// This checks only that the two lists are the same length, not that their entries line up.
static_assert(std::size(members_of) == operation_names.size());

// Reads a text type through its own T::read and passes any error on to read::fail.
template <class T>
Read<T> checked_text(const Value& v) {
    auto t = T::read(v);
    if (!t) return read::fail(t.error());
    return std::move(*t);
}

// Member positions here index the operation's Names list, so f.u32(1) reads the second name
// listed, such as "splice" in `spans`.
Read<Operation> members(std::size_t index, const Fields& f) {
    // "at" is first in every list that has it, so position 0 is always the revision reference.
    auto at = [&]() { return f.with(0, wire::read_revision_ref); };
    switch (index) {
    case 0: return op::State{};
    case 1:
    // Index 1 (reel.splices) and index 3 (reel.sources) share the page layout; only the variant
    // built differs.
    case 3: {
        TESSAL_READ(r, at());
        TESSAL_READ(start, f.u32(1));
        TESSAL_READ(count, f.u32(2));
        if (index == 1) return op::Splices{r, start, count};
        return op::Sources{r, start, count};
    }
    case 2: {
        TESSAL_READ(r, at());
        TESSAL_READ(splice, f.u32(1));
        TESSAL_READ(start, f.u32(2));
        TESSAL_READ(count, f.u32(3));
        return op::Spans{r, splice, start, count};
    }
    case 4: {
        TESSAL_READ(r, at());
        TESSAL_READ(start, f.u32(1));
        TESSAL_READ(end, f.u32(2));
        TESSAL_READ(bins, f.u32(3));
        return op::Peaks{r, start, end, bins};
    }
    case 5: {
        TESSAL_READ(r, at());
        TESSAL_READ(splice, f.u32(1));
        TESSAL_READ(cancel, f.flag(2));
        return op::SamplePeak{r, splice, cancel};
    }
    case 6: {
        TESSAL_READ(r, at());
        TESSAL_READ(source, f.u32(1));
        TESSAL_READ(start, f.u32(2));
        TESSAL_READ(end, f.u32(3));
        TESSAL_READ(bins, f.u32(4));
        return op::SourcePeaks{r, source, start, end, bins};
    }
    case 7: {
        TESSAL_READ(r, at());
        // The gesture member is read by its own reader, which may reject it even when the map's
        // other members are sound.
        TESSAL_READ(g, f.with(1, read_gesture));
        return op::Gesture{r, std::move(g)};
    }
    case 8: {
        TESSAL_READ(r, at());
        return op::Undo{r};
    }
    case 9: {
        TESSAL_READ(r, at());
        return op::Redo{r};
    }
    case 10: {
        TESSAL_READ(r, at());
        TESSAL_READ(request, f.with(1, wire_slice::read_slice_request));
        return op::SlicePreview{r, std::move(request)};
    }
    case 11: {
        TESSAL_READ(r, at());
        TESSAL_READ(preview, f.u32(1));
        return op::SliceApply{r, preview};
    }
    case 12: {
        TESSAL_READ(r, at());
        TESSAL_READ(splice, f.u32(1));
        // The source is read as a Digest text, so a malformed digest fails here like any other
        // member.
        TESSAL_READ(source, f.with(2, checked_text<text::Digest>));
        TESSAL_READ(frames, f.with(3, wire_suggest::read_suggested_frames));
        return op::SuggestedCuts{r, splice, std::move(source), std::move(frames)};
    }
    case 13: {
        // Import is the only operation apart from the two with no members that carries no revision
        // reference.
        TESSAL_READ(files, f.with(0, import::read_import_paths));
        return op::Import{std::move(files)};
    }
    case 14: return op::Sample{};
    case 15:
    case 16:
    case 18:
    // Indexes 15, 16, 18 and 19 each carry just a "job" number; only the variant differs.
    case 19: {
        TESSAL_READ(number, f.u32(0));
        if (index == 15) return op::Job{number};
        if (index == 16) return op::Cancel{number};
        if (index == 18) return op::ExportJob{number};
        return op::ExportCancel{number};
    }
    // Every other index lands here; in the members_of table that is only 17, reel.export.
    default: {
        TESSAL_READ(r, at());
        TESSAL_READ(destination, f.with(1, checked_text<text::HostPath>));
        TESSAL_READ(headroom, f.flag(2));
        return op::Export{r, std::move(destination), headroom};
    }
    }
}

}  // namespace

// The tag is read before the members, so members_of is indexed only with an index the tag reader
// produced from operation_names.
Read<Operation> read_operation(const Value& v) {
    TESSAL_READ(index, read::tag_member(v, "op", operation_names, "a map", "a reel operation"));
    TESSAL_READ(f, Fields::object(v, "op", members_of[index]));
    return members(index, f);
}

// The helpers build the schema's common members: `at` is the revision reference, `rows` the paging
// pair, `with` puts one member in front of a list, `op` a tagged variant with its optional
// members, and `job` a single "job" number.
schema::Json operation_schema(schema::Generator& gen) {
    auto at = [&](std::string_view description) {
        return kit::named("at", wire::revision_ref_schema(gen), description);
    };
    auto rows = [] {
        return std::vector<schema::Member>{kit::u32("start", "The first row, from 0."),
                                           kit::u32("count", "How many rows, 1 to [`MAX_PAGE`].")};
    };
    auto with = [](schema::Member first, std::vector<schema::Member> rest) {
        rest.insert(rest.begin(), std::move(first));
        return rest;
    };
    auto op = [](std::string_view name, std::vector<schema::Member> members, std::string_view description,
                 std::initializer_list<std::string_view> optional = {}) {
        return kit::optional(schema::variant("op", name, members, description), optional);
    };
    const auto job = [](std::string_view description) { return std::vector{kit::u32("job", description)}; };
    // The variants are listed in the same order as members_of and the switch in members.
    return schema::one_of(
        {
            op("reel.state", {}, "The current revision's summary."),
            op("reel.splices", with(at("The revision the page is read from."), rows()),
               "A page of the revision's splices, in hardware order."),
            op("reel.spans", with(at("The revision."), with(kit::u32("splice", "The splice."), rows())),
               "A page of one splice's spans."),
            op("reel.sources", with(at("The revision (a source list belongs to the session it was read in)."), rows()),
               "A page of the session's sources."),
            op("reel.peaks",
               {at("The revision."), kit::u32("start", "The first frame."), kit::u32("end", "One past the last frame."),
                kit::u32("bins", "How many bins, 1 to [`MAX_PEAK_BINS`] and at most the frames.")},
               "The reel's waveform over output frames `[start, end)` in `bins` equal bins."),
            op("reel.sample_peak",
               {at("The revision."), kit::u32("splice", "The inspected splice."),
                kit::flag("cancel", "Stop measuring this splice when inspection ends.")},
               "Measure the inspected splice's samples in the reel output.", {"cancel"}),
            op("reel.source_peaks",
               {at("The revision (the source must be the session's)."), kit::u32("source", "The source."),
                kit::u32("start", "The first frame."), kit::u32("end", "One past the last frame."),
                kit::u32("bins", "How many bins.")},
               "A source's own waveform over source frames `[start, end)`, for source mode."),
            op("reel.gesture",
               {at("The revision the gesture was made on."),
                kit::named("gesture", gesture_schema(gen), "What to do.")},
               "Apply a gesture to the revision named."),
            op("reel.undo", {at("The revision the window shows.")}, "Undo the last step."),
            op("reel.redo", {at("The revision the window shows.")}, "Redo the last undone step."),
            op("reel.slice_preview",
               {at("The revision."), kit::named("request", wire_slice::slice_request_schema(gen), "The request.")},
               "Preview a slicing request: its exact boundaries, held under a number."),
            op("reel.slice_apply",
               {at("The revision the preview was made on."), kit::u32("preview", "The preview's number.")},
               "Apply the held preview as one step."),
            op("reel.suggested_cuts",
               {at("The revision."), kit::u32("splice", "The splice to cut."),
                kit::named("source", text::ref<text::Digest>(gen),
                           "The source version, by the SHA-256 of its bytes, as `suggest.*` names it."),
                kit::named("frames", wire_suggest::suggested_frames_schema(gen), "The source frames to cut at.")},
               "Place accepted suggestion frames of one source in one splice as a manual slicing request,\n"
               "setting aside each frame that cannot be a cut, with its reason (ADR 0024 §2). Nothing is\n"
               "previewed or applied: the window sends the request to `reel.slice_preview`."),
            op("reel.import",
               {kit::named("files", import::import_paths_schema(gen), "The files, as main holds them from a drop.")},
               "Start importing files as sources, to append one splice for each (a WAV reel's markers make\n"
               "its splices) once every file is read. Answers at once with a job; `reel.job` follows it and\n"
               "`reel.cancel` stops it. Main only: it carries paths."),
            op("reel.sample", {},
               "Start adding the sample reel (ADR 0026): eight short sounds Tessal makes itself from its own\n"
               "recipe, one splice each, at the end of the reel. A job like `reel.import`, whose worker first\n"
               "makes any file of the recipe that is missing in the profile; `reel.job` follows it. It\n"
               "carries no path, so the window may ask for it. Refused `unavailable` when main named no\n"
               "usable folder."),
            op("reel.job", job("The job `reel.import` started."),
               "Where an import job is: reading (how many files of how many), finished (with the revision\n"
               "and a row for each file), cancelled, or unknown."),
            op("reel.cancel", job("The job."), "Stop an import job between files: nothing it read is added."),
            op("reel.export",
               {at("The revision the window shows."),
                kit::named("destination", text::ref<text::HostPath>(gen), "The file main's save dialog chose."),
                kit::flag("allow_float_headroom",
                          "Preserve finite over-range float samples. Defaults to strict headroom checks.")},
               "Start exporting the revision named to a new WAV file at `destination`, as a job; answers at\n"
               "once. The file is never one that exists (a taken name gets ` 2`, ` 3` …) and never on a\n"
               "card. Main only: it carries a path, from the save dialog.",
               {"allow_float_headroom"}),
            op("reel.export_job", job("The job `reel.export` started."),
               "How an export job stands: working (source frames read), exported, refused, cancelled or\n"
               "unknown."),
            op("reel.export_cancel", job("The job."),
               "Stop an export job before it publishes; refused once it has decided to publish."),
        },
        "An operation of the `reel` domain.");
}

}  // namespace tessal_host::protocol::reel
