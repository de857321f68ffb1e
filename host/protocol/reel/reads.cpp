// The paged reads of the reel window: splices of the current revision, spans
// of one splice, and the session's sources, each cut to at most 128 rows and
// to the byte budget of a page.
#include "host/protocol/reel/reads.hpp"

#include "host/protocol/reel/session.hpp"
#include "host/protocol/returns/store.hpp"
#include "platform/json_writer.hpp"
#include "platform/utf8.hpp"

namespace tessal_host::protocol::reel::reads {

// The first row costs its length plus 3 and is kept even when it alone exceeds the budget. Each
// later row costs a comma plus its length, and the count stops at the first row that does not fit,
// even if a later one would. For example, lengths {30,000, 31,436} give 30,003 + 1 + 31,436 =
// 61,440, which is exactly `page_budget`, so both are kept. With 31,437 the total reaches 61,441
// and only 1 is kept.
std::size_t rows_within_budget(std::span<const std::size_t> lengths) {
    if (lengths.empty()) return 0;
    std::size_t running = lengths[0] + 3;
    std::size_t kept = 1;
    for (; kept < lengths.size(); ++kept) {
        if (running + 1 + lengths[kept] > page_budget) break;
        running += 1 + lengths[kept];
    }
    return kept;
}

// Valid scalars are copied byte for byte. Each failed position emits one U+FFFD for the longest
// prefix that could still have become a valid sequence.
std::string lossy_text(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t from = pos;
        char32_t c = 0;
        if (tessal_platform::utf8::next_scalar(bytes, pos, c)) {
            out.append(bytes.substr(from, pos - from));
            continue;
        }
        // One replacement for the lead byte and the continuation bytes that
        // could still have completed its sequence.
        const auto lead = static_cast<unsigned char>(bytes[from]);
        // Expected sequence length from the lead byte. Bytes C0, C1, F5 to FF and stray
        // continuation bytes count as 1.
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 1;
        // The second byte's range is narrowed after E0, ED, F0 and F4, which excludes overlong
        // forms, surrogates and values above U+10FFFF. From the third byte on, the range is 80 to
        // BF. For example, in E2 82 'x', the byte 82 is in range but 'x' is not, so one
        // replacement covers both bytes.
        unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        std::size_t run = 1;
        while (run < length && from + run < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[from + run]);
            if (b < low || b > high) break;
            low = 0x80;
            high = 0xBF;
            ++run;
        }
        out.append(replacement);
        // Scanning resumes at the first byte not absorbed, so a byte like 'x' that stopped the run
        // is examined again.
        pos = from + run;
    }
    return out;
}

// Splits on '/' and remembers the last step that is neither empty nor ".". For example, "/a/b/./"
// yields "b". ".." is rejected only when it is that last step, so "a/../b" yields "b".
std::string_view last_component(std::string_view path) {
    std::string_view last;
    std::size_t at = 0;
    // Using `<=` visits the step after the final slash. `at` then passes the size and ends the
    // loop.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") last = name;
        at = end + 1;
    }
    return last == ".." ? std::string_view() : last;
}

}  // namespace tessal_host::protocol::reel::reads

namespace tessal_host::protocol::reel::session {

namespace {

using wire::cap32;
using Writer = tessal_platform::json::Writer;

std::unexpected<Refusal> bad_count() {
    return std::unexpected(Refusal{InvalidOperation{text::Detail::lossy(reads::count_detail)}});
}

// The positions of a page of a list of `total`, from `start`, at most `count`.
struct Window {
    std::size_t first = 0;
    std::size_t end = 0;
};
// A start at or past `total` gives an empty window at `total`. Otherwise the end is clamped, so
// total 3, start 1, count 5 gives [1, 3). The widening cast keeps start + count from wrapping in
// 32 bits.
Window window_of(std::size_t total, std::uint32_t start, std::uint32_t count) {
    if (start >= total) return {total, total};
    return {start, std::min<std::size_t>(total, static_cast<std::size_t>(start) + count)};
}

// Drops the rows past the page's byte budget, measuring each row alone with
// the writer the frame uses.
template <class Rows>
void cut_to_budget(Rows& rows) {
    using wire::write;
    std::vector<std::size_t> lengths;
    lengths.reserve(rows.size());
    std::string buffer;
    for (const auto& row : rows) {
        buffer.clear();
        // A fresh writer on the cleared buffer measures each row alone, with no brackets or
        // commas; `rows_within_budget` adds those costs.
        Writer w(buffer);
        write(w, row);
        lengths.push_back(buffer.size());
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(reads::rows_within_budget(lengths)), rows.end());
}

// A version with no recorded owner reports source 0.
std::uint32_t owner_of(const SourceRegistry& registry, tessal_reel::SourceVersionId version) {
    const auto owner = registry.owner(version);
    return owner ? cap32(owner->get()) : 0;
}

// MonoDuplicate and Stereo carry no fields. ChannelPair carries the left and right channels of its
// pair.
wire::MappingRow mapping_row(const tessal_reel::StereoMapping& m) {
    switch (m.kind()) {
    case tessal_reel::StereoMapping::Kind::MonoDuplicate: return wire::mapping_row::MonoDuplicate{};
    case tessal_reel::StereoMapping::Kind::Stereo: return wire::mapping_row::Stereo{};
    case tessal_reel::StereoMapping::Kind::ChannelPair: break;
    }
    return wire::mapping_row::ChannelPair{m.pair()->left(), m.pair()->right()};
}

}  // namespace

std::expected<result::Splices, Refusal> ReelSession::splices(std::uint32_t start, std::uint32_t count) {
    if (count == 0 || count > reads::max_page) return bad_count();
    const auto& list = arrangement.current().splices();
    // `total` is the whole list's size and `start` is echoed as asked, even when the page comes
    // back empty or cut.
    result::Splices out{cap32(list.size()), start, {}};
    const Window page = window_of(list.size(), start, count);
    if (page.first == page.end) return out;
    const SharedPlan plan = display_plan();
    for (std::size_t p = page.first; p < page.end; ++p) {
        const auto& splice = list[p];
        // The display plan can be absent or shorter than the list. Such rows report start and
        // frames as 0.
        const bool planned = plan && p < plan->splices().size();
        std::uint32_t source = 0;
        // The row's source is the owner of its first span's version. It is 0 when the splice has
        // no spans or its first span is silence.
        if (!splice.spans.empty())
            if (const auto* first = splice.spans.front().source()) source = owner_of(registry, first->version().id);
        wire::SpliceRow row{cap32(splice.id.get()),
                            display_name(splice.label.text()),
                            planned ? cap32(plan->splices()[p].start) : 0,
                            planned ? cap32(plan->splices()[p].frames) : 0,
                            cap32(splice.spans.size()),
                            source};
        out.rows.push_back(std::move(row));
    }
    cut_to_budget(out.rows);
    return out;
}

std::expected<wire::SpansOutcome, Refusal> ReelSession::spans(std::uint32_t splice, std::uint32_t start,
                                                               std::uint32_t count) {
    if (count == 0 || count > reads::max_page) return bad_count();
    const auto& list = arrangement.current().splices();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const tessal_reel::Splice& s) { return s.id.get() == splice; });
    // An unknown splice id is an outcome, not a refusal. The count is still checked first.
    if (found == list.end()) return wire::spans_outcome::UnknownSplice{};
    wire::spans_outcome::Listed out{cap32(found->spans.size()), start, {}};
    const Window page = window_of(found->spans.size(), start, count);
    for (std::size_t i = page.first; i < page.end; ++i) {
        const auto& span = found->spans[i];
        if (const auto* s = span.source()) {
            const auto& v = s->version();
            const std::uint32_t fade_in = s->fade_in() ? cap32(s->fade_in()->frames()) : 0;
            const std::uint32_t fade_out = s->fade_out() ? cap32(s->fade_out()->frames()) : 0;
            out.rows.push_back(wire::span_row::Source{owner_of(registry, v.id), cap32(v.id.get()), cap32(s->start()),
                                                      cap32(s->end()), cap32(v.frames), v.rate,
                                                      mapping_row(s->mapping()), s->gain(), fade_in, fade_out});
        } else {
            out.rows.push_back(wire::span_row::Silence{cap32(span.length())});
        }
    }
    cut_to_budget(out.rows);
    return out;
}

std::expected<result::Sources, Refusal> ReelSession::source_rows(std::uint32_t start, std::uint32_t count) const {
    if (count == 0 || count > reads::max_page) return bad_count();
    const auto root = returns::store::managed_root();
    // `total` counts every source. Ids with no current version or no record are skipped, which
    // shortens the page without changing `total`.
    result::Sources out{cap32(registry.source_count()), start, {}};
    for (const auto id : registry.source_ids(start, count)) {
        const auto version = registry.current_version(id);
        const auto* record = version ? registry.record(version->id) : nullptr;
        if (!version || record == nullptr) continue;
        const auto& facts = record->facts;
        // The name is the kept name if there is one, else the locator's last component, else
        // empty. It then passes through `lossy_text` before `display_name`.
        wire::SourceRow row{
            cap32(id.get()),
            cap32(version->id.get()),
            *text::Digest::make(version->hash.text()),
            display_name(reads::lossy_text(registry.kept_name(id).value_or(
                std::string(reads::last_component(registry.locator(id).value_or("")))))),
            returns::store::managed_source(root, registry, id),
            cap32(version->frames),
            version->rate,
            version->channels,
            !facts ? wire::SourceShape::not_assessed
                   : facts->fit ? wire::SourceShape::editable : wire::SourceShape::hardware_compatible,
            facts && facts->over_count > 0,
            facts ? wire::dc_offset_ppm(facts->dc_offset) : 0,
        };
        out.rows.push_back(std::move(row));
    }
    cut_to_budget(out.rows);
    return out;
}

}  // namespace tessal_host::protocol::reel::session
