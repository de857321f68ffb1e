/*
 * Reads and writes the items of the reels member. Decoding goes from reel to splices to spans,
 * then to each span's gain, mapping and fades. Every level checks the item's exact member set with
 * members<N>, reads its nested list before its identifiers, and passes the values to the reel
 * model's make functions, turning their errors into Invalid refusals at the item's path. Source
 * spans look up their version in the registry, so the registry must hold the restored sources
 * before reels are read. Encoding appends fixed text for the same member names to one caller-owned
 * buffer.
 */
#include "store/projects/manifest/reels.hpp"

#include "store/json.hpp"

namespace tessal_store::projects::manifest {

namespace decode {
namespace {

using tessal_reel::ModelError;
using tessal_reel::StereoMapping;

Read<std::int32_t> read_gain(const Value& value, const Path& at) {
    // Exactly version and hundredths_db are allowed, and version must be 1.
    MANIFEST_TRY(f, members<2>(value, at, {"version", "hundredths_db"}));
    if (auto known = semantics(value, at); !known) return std::unexpected(std::move(known.error()));
    const Value& g = *f[1];
    // Accepts an unsigned value up to INT32_MAX or a signed one down to INT32_MIN; a float, such
    // as 1.5 or -0, fails as not an integer.
    const bool whole = g.is_number_unsigned() ? g.get<std::uint64_t>() <= INT32_MAX
                       : g.is_number_integer() ? g.get<std::int64_t>() >= INT32_MIN
                                               : false;
    if (!whole) return invalid(at, "hundredths_db is not an integer");
    // The 32-bit value is then judged by the model's own gain range.
    auto gain = tessal_reel::span::checked_gain(static_cast<std::int32_t>(
        g.is_number_unsigned() ? static_cast<std::int64_t>(g.get<std::uint64_t>()) : g.get<std::int64_t>()));
    if (!gain) return model(at, gain.error());
    return *gain;
}

Read<StereoMapping> read_mapping(const Value& value, const Path& at) {
    const Value* kind = nullptr;
    // The kind is looked up before the member check because it decides which members are allowed;
    // a missing or non-string kind falls to "unknown mapping".
    if (value.is_object())
        if (auto it = value.find("kind"); it != value.end() && it->is_string()) kind = &*it;
    if (kind && (*kind == "stereo" || *kind == "mono_duplicate")) {
        // stereo and mono_duplicate allow no member besides kind.
        MANIFEST_TRY(f, members<1>(value, at, {"kind"}));
        (void)f;
        return *kind == "stereo" ? StereoMapping::stereo() : StereoMapping::mono_duplicate();
    }
    if (kind && *kind == "channel_pair") {
        MANIFEST_TRY(f, members<3>(value, at, {"kind", "left", "right"}));
        // Channel numbers above 65535 are refused here; ChannelPair::make then judges the pair
        // itself.
        MANIFEST_TRY(left, narrow16(*f[1], Path(at, "left")));
        MANIFEST_TRY(right, narrow16(*f[2], Path(at, "right")));
        auto pair = tessal_reel::ChannelPair::make(left, right);
        if (!pair) return model(at, pair.error());
        return StereoMapping::channel_pair(*pair);
    }
    return invalid(at, "unknown mapping");
}

Read<tessal_reel::Span> read_source_span(const Value& value, const Path& at,
                                          const sources::SourceRegistry& registry) {
    MANIFEST_TRY(f, members<8>(value, at, {"kind", "version", "start", "end", "mapping", "gain", "fade_in", "fade_out"}));
    // The version is checked first, zero and then registration, so an unregistered version is
    // reported even when the gain or fades are also wrong.
    MANIFEST_TRY(id, unsigned_int(*f[1], Path(at, "version")));
    if (id == 0) return model(at, ModelError(ModelError::ZeroId{}));
    const auto* record = registry.record(tessal_reel::SourceVersionId::issued(id));
    if (!record) return invalid(at, "version " + std::to_string(id) + " is not registered");
    const tessal_reel::SourceVersion& version = record->version;
    MANIFEST_TRY(gain, read_gain(*f[5], Path(at, "gain")));
    MANIFEST_TRY(fade_in, fade(*f[6], Path(at, "fade_in")));
    MANIFEST_TRY(fade_out, fade(*f[7], Path(at, "fade_out")));
    MANIFEST_TRY(start, unsigned_int(*f[2], Path(at, "start")));
    MANIFEST_TRY(end, unsigned_int(*f[3], Path(at, "end")));
    MANIFEST_TRY(mapping, read_mapping(*f[4], Path(at, "mapping")));
    // The span's own checks: the interval, then the mapping against the
    // version's channels.
    auto span = tessal_reel::SourceSpan::make(version, start, end, mapping, {fade_in, fade_out, gain});
    if (!span) return model(at, span.error());
    return tessal_reel::Span(std::move(*span));
}

Read<tessal_reel::Span> read_span(const Value& value, const Path& at, const sources::SourceRegistry& registry) {
    const Value* kind = nullptr;
    if (value.is_object())
        if (auto it = value.find("kind"); it != value.end() && it->is_string()) kind = &*it;
    // A non-object, or an object without a string kind, has no span kind.
    if (!kind) return invalid(at, "no span kind");
    if (*kind == "silence") {
        MANIFEST_TRY(f, members<2>(value, at, {"kind", "frames"}));
        MANIFEST_TRY(frames, unsigned_int(*f[1], Path(at, "frames")));
        auto silence = tessal_reel::Span::silence(frames);
        if (!silence) return model(at, silence.error());
        return std::move(*silence);
    }
    if (*kind == "source") return read_source_span(value, at, registry);
    // The kind's text goes into the message, e.g. "unknown span kind gap".
    return invalid(at, "unknown span kind " + kind->get<std::string>());
}

Read<tessal_reel::Splice> read_splice(const Value& value, const Path& at, const sources::SourceRegistry& registry) {
    MANIFEST_TRY(f, members<3>(value, at, {"id", "label", "spans"}));
    // Spans are read before id and label, so an error inside a span is reported before a bad id.
    MANIFEST_TRY(items, list(*f[2], Path(at, "spans")));
    std::vector<tessal_reel::Span> spans;
    spans.reserve(items->size());
    for (std::size_t k = 0; k < items->size(); ++k) {
        MANIFEST_TRY(span, read_span((*items)[k], Path(at, "spans", k), registry));
        spans.push_back(std::move(span));
    }
    MANIFEST_TRY(id, unsigned_int(*f[0], Path(at, "id")));
    // Zero is refused with the model's own ZeroId text.
    if (id == 0) return model(at, ModelError(ModelError::ZeroId{}));
    MANIFEST_TRY(label_text, text(*f[1], Path(at, "label")));
    auto label = tessal_reel::SpliceLabel::make(label_text);
    if (!label) return model(at, label.error());
    auto splice = tessal_reel::Splice::make(tessal_reel::SpliceId::issued(id), std::move(*label), std::move(spans));
    if (!splice) return model(at, splice.error());
    return std::move(*splice);
}

}  // namespace

Read<std::optional<tessal_reel::Fade>> fade(const Value& value, const Path& at) {
    // JSON null is no fade; any other value must be a full fade object.
    if (value.is_null()) return std::nullopt;
    MANIFEST_TRY(f, members<3>(value, at, {"version", "curve", "frames"}));
    if (auto known = semantics(value, at); !known) return std::unexpected(std::move(known.error()));
    MANIFEST_TRY(curve_text, text(*f[1], Path(at, "curve")));
    tessal_reel::FadeCurve curve;
    // Only these two curve names are known; any other text is refused with the name in the
    // message.
    if (curve_text == "linear")
        curve = tessal_reel::FadeCurve::Linear;
    else if (curve_text == "quarter_sine")
        curve = tessal_reel::FadeCurve::QuarterSine;
    else
        return invalid(at, "unknown curve " + std::string(curve_text));
    MANIFEST_TRY(frames, unsigned_int(*f[2], Path(at, "frames")));
    auto made = tessal_reel::Fade::make(frames, curve);
    if (!made) return model(at, made.error());
    return *made;
}

Read<ReadReel> reel(const Value& item, const Path& at, const sources::SourceRegistry& registry, std::uint64_t schema) {
    // The named six-member shape is used only from schema 3 and only when the item has a name, so
    // a name in a schema 1 or 2 file is refused as an unexpected member.
    const bool named = schema >= 3 && item.is_object() && item.contains("name");
    std::array<const Value*, 6> f{};
    if (named) {
        MANIFEST_TRY(g, members<6>(item, at, {"id", "name", "revision", "next_splice", "next_revision", "splices"}));
        f = g;
    } else {
        MANIFEST_TRY(g, members<5>(item, at, {"id", "revision", "next_splice", "next_revision", "splices"}));
        // The unnamed shape is spread into the same six slots with no name, so the code below
        // indexes both shapes alike.
        f = {g[0], nullptr, g[1], g[2], g[3], g[4]};
    }
    std::optional<ReelName> name;
    if (named) {
        const Path name_at(at, "name");
        MANIFEST_TRY(name_text, text(*f[1], name_at));
        name = ReelName::make(name_text);
        // A name that ReelName::make refuses is reported at P.name.
        if (!name) return invalid(name_at, "not a reel name");
    }
    // Splices come before the reel's identifiers, as spans do within a splice.
    MANIFEST_TRY(items, list(*f[5], Path(at, "splices")));
    std::vector<tessal_reel::Splice> splices;
    splices.reserve(items->size());
    for (std::size_t j = 0; j < items->size(); ++j) {
        MANIFEST_TRY(splice, read_splice((*items)[j], Path(at, "splices", j), registry));
        splices.push_back(std::move(splice));
    }
    MANIFEST_TRY(id, unsigned_int(*f[0], Path(at, "id")));
    if (id == 0) return model(at, ModelError(ModelError::ZeroId{}));
    MANIFEST_TRY(revision_id, unsigned_int(*f[2], Path(at, "revision")));
    if (revision_id == 0) return model(at, ModelError(ModelError::ZeroId{}));
    // The revision is built from the identifiers and splices before the watermarks are read, so
    // its own refusals come first.
    auto revision = tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(id),
                                                    tessal_reel::RevisionId::issued(revision_id), std::move(splices));
    if (!revision) return model(at, revision.error());
    MANIFEST_TRY(next_splice, unsigned_int(*f[3], Path(at, "next_splice")));
    if (next_splice == 0) return model(at, ModelError(ModelError::ZeroId{}));
    MANIFEST_TRY(next_revision, unsigned_int(*f[4], Path(at, "next_revision")));
    if (next_revision == 0) return model(at, ModelError(ModelError::ZeroId{}));
    // The next_splice and next_revision watermarks, both nonzero, go to ProjectReel::make together
    // with the revision.
    auto reel = ProjectReel::make(std::move(*revision), next_splice, next_revision);
    if (!reel) return model(at, reel.error());
    return ReadReel{std::move(*reel), std::move(name)};
}

}  // namespace decode

namespace encode {

namespace w = tessal_store::json;

// The reels are nearly all of a large project file: they are written into one
// buffer rather than built member by member.
void append_fade(std::string& out, const std::optional<tessal_reel::Fade>& fade) {
    // No fade is written as null, which fade reads back as none.
    if (!fade) {
        out += "null";
        return;
    }
    // Version 1 is fixed, as semantics requires on reading.
    out += fade->curve() == tessal_reel::FadeCurve::Linear ? R"({"version":1,"curve":"linear","frames":)"
                                                           : R"({"version":1,"curve":"quarter_sine","frames":)";
    w::append_number(out, fade->frames());
    out += '}';
}

std::string fade_json(const std::optional<tessal_reel::Fade>& fade) {
    std::string out;
    append_fade(out, fade);
    return out;
}

namespace {

void append_mapping(std::string& out, const tessal_reel::StereoMapping& m) {
    switch (m.kind()) {
        case tessal_reel::StereoMapping::Kind::Stereo: out += R"({"kind":"stereo"})"; return;
        case tessal_reel::StereoMapping::Kind::MonoDuplicate: out += R"({"kind":"mono_duplicate"})"; return;
        // Channel pairs leave the switch and write their two channels below.
        case tessal_reel::StereoMapping::Kind::ChannelPair: break;
    }
    out += R"({"kind":"channel_pair","left":)";
    w::append_number(out, std::uint64_t{m.pair()->left()});
    out += R"(,"right":)";
    w::append_number(out, std::uint64_t{m.pair()->right()});
    out += '}';
}

void append_span(std::string& out, const tessal_reel::Span& span) {
    // A span is either silence or a source span; silence writes only its frames.
    if (const auto* silence = span.silent()) {
        out += R"({"kind":"silence","frames":)";
        w::append_number(out, silence->frames());
        out += '}';
        return;
    }
    const tessal_reel::SourceSpan& s = *span.source();
    out += R"({"kind":"source","version":)";
    w::append_number(out, s.version().id.get());
    out += R"(,"start":)";
    w::append_number(out, s.start());
    out += R"(,"end":)";
    w::append_number(out, s.end());
    out += R"(,"mapping":)";
    append_mapping(out, s.mapping());
    // The gain is written signed through int64_t, so negative hundredths keep their sign, inside
    // the version 1 object that read_gain expects.
    out += R"(,"gain":{"version":1,"hundredths_db":)";
    w::append_number(out, std::int64_t{s.gain()});
    out += R"(},"fade_in":)";
    append_fade(out, s.fade_in());
    out += R"(,"fade_out":)";
    append_fade(out, s.fade_out());
    out += '}';
}

void append_splice(std::string& out, const tessal_reel::Splice& splice) {
    out += R"({"id":)";
    w::append_number(out, splice.id.get());
    out += R"(,"label":)";
    w::append_string(out, splice.label.text());
    // Spans are joined with commas, with none before the first.
    out += R"(,"spans":[)";
    for (std::size_t i = 0; i < splice.spans.size(); ++i) {
        if (i) out += ',';
        append_span(out, splice.spans[i]);
    }
    out += "]}";
}

}  // namespace

// A name is only passed for a project with reel names, which schema_of makes schema 3, so decode's
// named shape applies on reading.
void append_reel(std::string& out, const ProjectReel& reel, const ReelName* name) {
    out += R"({"id":)";
    w::append_number(out, reel.id().get());
    if (name) {
        out += R"(,"name":)";
        w::append_string(out, name->text());
    }
    out += R"(,"revision":)";
    w::append_number(out, reel.revision().revision().get());
    out += R"(,"next_splice":)";
    w::append_number(out, reel.next_splice());
    out += R"(,"next_revision":)";
    w::append_number(out, reel.next_revision());
    out += R"(,"splices":[)";
    const auto& splices = reel.revision().splices();
    for (std::size_t i = 0; i < splices.size(); ++i) {
        if (i) out += ',';
        append_splice(out, splices[i]);
    }
    out += "]}";
}

// Builds a fresh string through append_reel for a single reel item.
std::string reel(const ProjectReel& reel, const ReelName* name) {
    std::string out;
    append_reel(out, reel, name);
    return out;
}

}  // namespace encode

}  // namespace tessal_store::projects::manifest
