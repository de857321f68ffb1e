// The strict reader of the manifest file. nlohmann/json tokenizes; the
// manifest is built straight from its events, so a large snapshot is read
// without an intermediate document, a wrong value is refused where it stands,
// and nesting never grows past the manifest's own shape.
#include "platform/json.hpp"
#include "platform/utf8.hpp"
#include "store/snapshots/manifest.hpp"
#include "store/snapshots/manifest_shape.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace tessal_store::snapshots::manifest {
namespace {

using namespace shape;

using tessal_platform::json::Value;

// What was expected, as the other readers word it: "expected `a`", "expected `a` or
// `b`", "expected one of `a`, `b`, `c`", "there are none".
template <class Names>
std::string expected_one_of(const Names& names, std::string_view none) {
    std::vector<std::string_view> list(std::begin(names), std::end(names));
    switch (list.size()) {
    case 0: return std::string(none);
    case 1: return fmt::format("expected `{}`", list[0]);
    case 2: return fmt::format("expected `{}` or `{}`", list[0], list[1]);
    default: return fmt::format("expected one of `{}`", fmt::join(list, "`, `"));
    }
}

template <class Names>
std::optional<std::size_t> index_of(const Names& names, std::string_view name) {
    std::size_t i = 0;
    for (const auto& n : names) {
        if (n == name) return i;
        ++i;
    }
    return std::nullopt;
}

std::vector<std::string_view> names_of(std::span<const Variant> variants) {
    std::vector<std::string_view> out;
    for (const auto& v : variants) out.push_back(v.name);
    return out;
}

// One object or list being read.
struct Frame {
    Want kind;
    std::uint32_t seen = 0;  // members given so far
    int pending = -1;        // the member whose value comes next
    std::array<std::uint64_t, 7> number{};  // numbers, booleans, tag and name indexes
    std::array<std::string, 7> text;
    std::array<std::optional<Sha256>, 7> digest;
};

// Iterates the bytes and leaves behind how far the tokenizer has read, so
// that a refusal can say where it stands.
class Tracked {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Tracked(const char* at, const char** mark) : at_(at), mark_(mark) {}
    reference operator*() const { return *at_; }
    Tracked& operator++() {
        *mark_ = ++at_;
        return *this;
    }
    Tracked operator++(int) {
        Tracked before = *this;
        ++*this;
        return before;
    }
    bool operator==(const Tracked& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** mark_;
};

class Reader {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // A tracked reader notes how far the tokenizer has read, for the place
    // of a refusal; the untracked one is quicker.
    Reader(std::string_view bytes, bool tracked) : bytes_(bytes), tracked_(tracked), mark_(bytes.data()) {}

    bool parse() {
        frames_.reserve(4);
        // Every entry is an object of at least 30 bytes: the opening braces,
        // and the size, bound the entries, so the list never moves as it grows.
        const auto braces = static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), '{'));
        manifest_.entries.reserve(std::min(braces, bytes_.size() / smallest_entry));
        const char* begin = bytes_.data();
        const char* end = begin + bytes_.size();
        if (tracked_) return Value::sax_parse(Tracked(begin, &mark_), Tracked(end, &mark_), this);
        return Value::sax_parse(begin, end, this);
    }
    Manifest take() { return std::move(manifest_); }
    const ReadFailure& failure() const { return failure_; }
    // The refusal came from the manifest's rules, not from the tokenizer,
    // and only a tracked reader knows where it stood.
    bool lacks_place() const { return !failure_.line; }

    // ---- values ----
    bool null() {
        if (want() == Want::OptionalDigest) {
            top().digest[top().pending].reset();
            return done();
        }
        return wrong_value(Value(nullptr));
    }
    bool boolean(bool b) {
        if (want() != Want::Bool) return wrong_value(Value(b));
        slot_number() = b;
        return done();
    }
    bool number_unsigned(number_unsigned_t n) {
        const Want w = want();
        if (w == Want::U64 || (w == Want::U32 && n <= std::numeric_limits<std::uint32_t>::max())) {
            slot_number() = n;
            return done();
        }
        return wrong_number(Value(n));
    }
    // A plain "0" arrives as unsigned, so a signed zero can only be "-0",
    // which is no whole number here.
    bool number_integer(number_integer_t n) { return wrong_number(n == 0 ? Value(-0.0) : Value(n)); }
    bool number_float(number_float_t f, const string_t&) { return wrong_number(Value(f)); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool string(string_t& s) {
        switch (const Want w = want()) {
        case Want::Text:
            // Copied, not moved: the tokenizer keeps its buffer for the next
            // string, and the copy is made at its own size once.
            slot_text() = s;
            return done();
        case Want::Digest:
        case Want::OptionalDigest: {
            auto d = Sha256::from_hex(s);
            if (!d) return fail(std::string(digest::not_a_digest));
            top().digest[top().pending] = *d;
            return done();
        }
        case Want::StateTag: return variant_tag(s, states);
        case Want::ReasonTag: return variant_tag(s, reasons);
        case Want::EntryTag: return variant_tag(s, entry_kinds);
        case Want::SkipName: return tag(s, skip_names);
        case Want::ClutterName: return tag(s, clutter_names);
        default: return wrong_value(Value(shown(s)), w);
        }
    }

    // ---- objects and lists ----
    bool start_object(std::size_t) {
        const Want w = want();
        if (!is_object(w)) return wrong_type("map", w);
        push(w);
        return true;
    }
    bool key(string_t& k) {
        Frame& f = top();
        const auto members = members_of(f.kind);
        int i = 0;
        while (i < static_cast<int>(members.size()) && members[i].name != k) ++i;
        if (i == static_cast<int>(members.size())) {
            std::vector<std::string_view> names;
            for (const auto& m : members) names.push_back(m.name);
            return fail(fmt::format("unknown field `{}`, {}", k, expected_one_of(names, "there are no fields")));
        }
        if (f.seen & bit(i)) return fail(fmt::format("duplicate field `{}`", k));
        f.seen |= bit(i);
        f.pending = i;
        return true;
    }
    bool end_object() {
        if (!finish_object()) return false;
        pop();
        return depth_ == 0 || done();
    }
    bool start_array(std::size_t) {
        const Want w = want();
        if (!is_list(w)) return wrong_type("sequence", w);
        push(w);
        return true;
    }
    bool end_array() {
        pop();
        return done();
    }

    bool parse_error(std::size_t position, const std::string&, const Value::exception& ex) {
        return fail_at(lexer_message(ex.what()), std::min(position, bytes_.size()));
    }

private:
    Frame& top() { return frames_[depth_ - 1]; }

    // What the next value must be: the pending member's, a list's element,
    // or the manifest itself.
    Want want() {
        if (depth_ == 0) return Want::Manifest;
        const Frame& f = top();
        switch (f.kind) {
        case Want::Reasons: return Want::Reason;
        case Want::Entries: return Want::Entry;
        case Want::Clutters: return Want::Clutter;
        default: return members_of(f.kind)[f.pending].want;
        }
    }

    std::uint64_t& slot_number() { return top().number[top().pending]; }
    std::string& slot_text() { return top().text[top().pending]; }

    // The pending member has its value.
    bool done() {
        if (depth_ > 0 && !is_list(top().kind)) top().pending = -1;
        return true;
    }

    void push(Want kind) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.kind = kind;
        f.seen = 0;
        f.pending = -1;
    }
    void pop() { --depth_; }

    bool variant_tag(const std::string& s, std::span<const Variant> variants) {
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (variants[i].name == s) {
                slot_number() = i;
                return done();
            }
        return tag(s, names_of(variants));
    }

    template <class Names>
    bool tag(const std::string& s, const Names& names) {
        auto i = index_of(names, s);
        if (!i) return fail(fmt::format("unknown variant `{}`, {}", s, expected_one_of(names, "there are no variants")));
        slot_number() = *i;
        return done();
    }

    // ---- finishing objects ----
    bool has(const Frame& f, int member) const { return (f.seen & bit(member)) != 0; }

    bool require(const Frame& f) {
        const auto members = members_of(f.kind);
        for (int i = 0; i < static_cast<int>(members.size()); ++i)
            if (members[i].required && !has(f, i)) return missing(members[i].name);
        return true;
    }

    // The tag is given, and the members are exactly those of its variant.
    bool variant_members(const Frame& f, std::span<const Variant> variants) {
        const auto members = members_of(f.kind);
        if (!has(f, 0)) return missing(members[0].name);
        const std::uint32_t allowed = variants[f.number[0]].members | bit(0);
        if ((f.seen & ~allowed) != 0) {
            std::vector<std::string_view> names;
            for (int i = 0; i < static_cast<int>(members.size()); ++i)
                if (allowed & bit(i)) names.push_back(members[i].name);
            for (int i = 0; i < static_cast<int>(members.size()); ++i)
                if (has(f, i) && !(allowed & bit(i)))
                    return fail(fmt::format("unknown field `{}`, {}", members[i].name,
                                            expected_one_of(names, "there are no fields")));
        }
        for (int i = 0; i < static_cast<int>(members.size()); ++i)
            if ((allowed & bit(i)) && !has(f, i)) return missing(members[i].name);
        return true;
    }

    bool finish_object() {
        Frame& f = top();
        switch (f.kind) {
        case Want::Manifest:
            if (!require(f)) return false;
            manifest_.schema = static_cast<std::uint32_t>(f.number[0]);
            manifest_.taken_at_unix_ms = f.number[1];
            manifest_.content_digest = has(f, 4) ? f.digest[4] : std::nullopt;
            return true;
        case Want::Volume:
            if (!require(f)) return false;
            manifest_.volume = VolumeRecord{std::move(f.text[0]), f.number[1], std::move(f.text[2]),
                                            std::move(f.text[3]), f.number[4] != 0};
            return true;
        case Want::Completion:
            if (!variant_members(f, states)) return false;
            if (f.number[0] == 0)
                manifest_.completion = Complete{};
            else
                manifest_.completion = Partial{std::move(reasons_)};
            return true;
        case Want::Reason:
            if (!variant_members(f, reasons)) return false;
            reasons_.push_back(reason_of(f));
            return true;
        case Want::Entry:
            if (!variant_members(f, entry_kinds)) return false;
            manifest_.entries.push_back(entry_of(f));
            return true;
        case Want::Clutter:
            if (!require(f)) return false;
            manifest_.clutter.push_back(ClutterEntry{std::move(f.text[0]), static_cast<ClutterKind>(f.number[1]),
                                                     f.number[2], has(f, 3) ? f.digest[3] : std::nullopt});
            return true;
        default:
            return true;
        }
    }

    static PartialReason reason_of(Frame& f) {
        switch (f.number[0]) {
        case 0: return reason::SkippedEntries{f.number[1]};
        case 1: return reason::ChangedDuringCapture{std::move(f.text[2])};
        case 2: return reason::AppearedDuringCapture{std::move(f.text[2])};
        case 3: return reason::VanishedDuringCapture{std::move(f.text[2])};
        case 4: return reason::Unreadable{std::move(f.text[2]), std::move(f.text[3])};
        case 5: return reason::VolumeLost{std::move(f.text[4])};
        case 6: return reason::VolumeChanged{std::move(f.text[4])};
        case 7: return reason::UnsettledTimestamp{std::move(f.text[2])};
        default: return reason::MoreReasons{f.number[5]};
        }
    }

    static Entry entry_of(Frame& f) {
        switch (f.number[0]) {
        case 0: return entry::File{std::move(f.text[1]), f.number[2], *f.digest[3]};
        case 1: return entry::Directory{std::move(f.text[1])};
        default: return entry::Skipped{std::move(f.text[1]), static_cast<SkipKind>(f.number[4])};
        }
    }

    // ---- refusals ----
    // A long text is shown by its beginning, so that a refusal stays small.
    static std::string shown(const std::string& s) {
        constexpr std::size_t longest = 64;
        if (s.size() <= longest) return s;
        std::size_t pos = 0;
        char32_t ignored;
        while (pos < longest && tessal_platform::utf8::next_scalar(s, pos, ignored)) {
        }
        return s.substr(0, pos) + "...";
    }

    bool missing(std::string_view name) { return fail(fmt::format("missing field `{}`", name)); }

    bool wrong_value(const Value& v) { return wrong_value(v, want()); }
    bool wrong_value(const Value& v, Want w) { return wrong_type(tessal_platform::json::describe(v), w); }
    bool wrong_type(std::string_view shown, Want w) {
        return fail(fmt::format("invalid type: {}, {}", shown, "expected " + std::string(expecting(w))));
    }
    // A number where a whole number of some width was wanted: the JSON
    // reader's own words for why it is not one.
    bool wrong_number(const Value& v) {
        const Want w = want();
        if (w == Want::U32 || w == Want::U64) {
            auto read = tessal_platform::json::read_unsigned(v, w == Want::U32 ? 32 : 64);
            return fail(read ? std::string("invalid number") : read.error().text());
        }
        return wrong_value(v, w);
    }

    static std::string lexer_message(std::string_view what) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> "syntax error ..."
        if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
        if (what.starts_with("parse error"))
            if (auto p = what.find(": "); p != std::string_view::npos) what.remove_prefix(p + 2);
        return std::string(what);
    }

    bool fail(std::string message) {
        if (!tracked_) {
            failure_ = ReadFailure{std::move(message), {}, {}};
            return false;
        }
        return fail_at(std::move(message), static_cast<std::size_t>(mark_ - bytes_.data()));
    }

    bool fail_at(std::string message, std::size_t offset) {
        const std::string_view before = bytes_.substr(0, offset);
        const std::size_t newline = before.rfind('\n');
        const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        failure_ = ReadFailure{std::move(message),
                               static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
                               offset - line_start};
        return false;
    }

    std::string_view bytes_;
    bool tracked_;
    const char* mark_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    Manifest manifest_;
    std::vector<PartialReason> reasons_;
    ReadFailure failure_;
};

}  // namespace

std::expected<Manifest, ReadFailure> read(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(ReadFailure{"a byte-order mark is not JSON", {}, {}});
    Reader reader(bytes, false);
    if (reader.parse()) return reader.take();
    if (!reader.lacks_place()) return std::unexpected(reader.failure());
    // Read again, noting the place, to say where the refusal stands.
    Reader placing(bytes, true);
    placing.parse();
    return std::unexpected(placing.failure());
}

}  // namespace tessal_store::snapshots::manifest
