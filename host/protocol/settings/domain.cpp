/*
 * Answers the settings operations for the MG204 firmware catalog: dispatch routes each request to
 * catalog, chord, open, preview or the card reader, and the helpers turn the engine's views, diffs
 * and issues into wire types. Open and preview work on the source that source::choose_source picks
 * for the request's volume, which is a held file, a Missing origin or nothing. Counts and line
 * numbers are narrowed by cap32, and free text passes through text::Detail::lossy. Wherever an
 * engine key or value has no wire form, the whole answer becomes Unavailable, which dispatch turns
 * into a Refusal.
 */
#include "host/protocol/settings/domain.hpp"

#include "host/protocol/common/numbers.hpp"
#include "host/protocol/settings/reader.hpp"
#include "morphagene/settings/catalog.hpp"
#include "morphagene/settings/chord.hpp"
#include "morphagene/settings/diff.hpp"
#include "morphagene/settings/view.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::settings {

namespace engine = tessal_morphagene::settings;
namespace options = tessal_morphagene::options;
using common::cap32;
using tessal_reel::Overload;

namespace {

// Caps on what the wire carries: at most eight line numbers for a duplicate and eight header
// fields for a file.
constexpr std::size_t most_lines_named = 8;
constexpr std::size_t most_header_fields = 8;

// Keeps the first eight line numbers, each narrowed by cap32, so ten duplicate lines become eight.
std::vector<std::uint32_t> first_lines(const std::vector<std::size_t>& lines) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < lines.size() && i < most_lines_named; ++i) out.push_back(cap32(lines[i]));
    return out;
}

// A Choice key's default must be one digit from 0 to spec.max, and that digit becomes the default
// index: with max 3, "2" gives Choice{3, 2}, while "4" or "12" gives none. Any other kind is taken
// as a chord. Its default must parse as a ChordRatio, and it is sent with the engine's magnitude
// range and semitone limit.
std::optional<wire::KeyKind> kind_of(const options::profile::KeySpec& spec, std::string_view default_text) {
    if (spec.kind == options::profile::ValueKind::Choice) {
        if (default_text.size() != 1 || default_text[0] < '0' || default_text[0] > '0' + spec.max) return std::nullopt;
        return wire::key_kind::Choice{spec.max, static_cast<std::uint8_t>(default_text[0] - '0')};
    }
    auto ratio = options::ratio::ChordRatio::parse(default_text);
    if (!ratio) return std::nullopt;
    return wire::key_kind::Chord{static_cast<std::uint32_t>(options::ratio::kMinMagnitude),
                                 static_cast<std::uint32_t>(options::ratio::kMaxMagnitude), engine::chord::kSemitoneLimit,
                                 *ratio};
}

// Maps each engine state to its wire form. Line numbers pass through cap32 and texts through
// lossy, and a Duplicate keeps only its first eight lines.
wire::CurrentValue current_of(const engine::view::Current& current) {
    using namespace engine::view::current;
    return std::visit(Overload{
                          [](const Value& v) -> wire::CurrentValue {
                              return wire::current_value::Value{cap32(v.line), text::Detail::lossy(v.text)};
                          },
                          [](const Invalid& v) -> wire::CurrentValue {
                              return wire::current_value::Invalid{
                                  cap32(v.line), text::Detail::lossy(v.value),
                                  v.problem == engine::view::CurrentProblem::OutOfRange ? wire::ValueProblem::out_of_range
                                                                                        : wire::ValueProblem::malformed};
                          },
                          [](const Absent&) -> wire::CurrentValue { return wire::current_value::Absent{}; },
                          [](const Duplicate& d) -> wire::CurrentValue {
                              return wire::current_value::Duplicate{first_lines(d.lines)};
                          },
                          [](const Ambiguous& a) -> wire::CurrentValue {
                              return wire::current_value::Ambiguous{cap32(a.line)};
                          },
                      },
                      current);
}

// Each kind with its own case returns directly. AmbiguousLine breaks out to the shared return
// after the switch, which also gives the function a return on every path.
wire::EntryProblem entry_problem(const engine::issue::EntryIssue& issue) {
    using Kind = engine::issue::EntryIssue::Kind;
    switch (issue.kind) {
    case Kind::UnknownKey: return wire::entry_problem::UnknownKey{};
    case Kind::DuplicateEntry: return wire::entry_problem::DuplicateEntry{};
    case Kind::Malformed: return wire::entry_problem::Malformed{};
    case Kind::OutOfRange: return wire::entry_problem::OutOfRange{};
    case Kind::KeyAbsent: return wire::entry_problem::KeyAbsent{};
    case Kind::DuplicateKeyInFile: return wire::entry_problem::DuplicateKeyInFile{first_lines(issue.lines)};
    case Kind::AmbiguousLine: break;
    }
    return wire::entry_problem::AmbiguousLine{cap32(issue.line)};
}

// The same shape: MissingHeader is answered after the switch.
wire::FileProblem file_problem(engine::issue::FileIssue issue) {
    switch (issue) {
    case engine::issue::FileIssue::Stale: return wire::FileProblem::stale;
    case engine::issue::FileIssue::TooLarge: return wire::FileProblem::too_large;
    case engine::issue::FileIssue::MissingHeader: break;
    }
    return wire::FileProblem::missing_header;
}

// BelowMinimum breaks out so that its cut entry text is built after the switch.
wire::ChordProblem chord_problem(const engine::chord::ChordEntryError& error) {
    using Kind = engine::chord::ChordEntryError::Kind;
    switch (error.kind) {
    case Kind::Empty: return wire::chord_problem::Empty{};
    case Kind::TooLong: return wire::chord_problem::TooLong{};
    case Kind::NotANumber: return wire::chord_problem::NotANumber{};
    case Kind::BelowMinimum: break;
    case Kind::AboveMaximum: return wire::chord_problem::AboveMaximum{};
    }
    // The entry cut to five decimals is at most a sign, "0." and five digits.
    return wire::chord_problem::BelowMinimum{*wire::ValueText::make(error.truncated)};
}

// An exact position carries semitones alone; otherwise the ratio lies between semitones, and cents
// are added.
wire::Placement placement_of(options::ratio::ChordRatio ratio) {
    const auto p = engine::chord::position(ratio);
    if (p.kind == engine::chord::ChordPosition::Kind::Exact) return wire::placement::Exact{p.semitones};
    return wire::placement::Between{p.semitones, p.cents};
}

}  // namespace

// The key needs a wire name, a spec in this firmware and a default that kind_of accepts. Any
// failure gives none, which catalog turns into Unavailable.
std::optional<wire::KeyInfo> key_info(const options::profile::CatalogEntry& entry,
                                      const options::profile::FirmwareProfile& firmware) {
    auto key = wire::SettingKey::from_name(entry.key);
    const auto* spec = firmware.key(entry.key);
    if (!key || !spec) return std::nullopt;
    auto kind = kind_of(*spec, entry.default_text);
    if (!kind) return std::nullopt;
    return wire::KeyInfo{*key, static_cast<wire::GroupId>(entry.group), std::move(*kind)};
}

// Builds the whole catalog of the MG204 firmware or nothing. A name that is not a Token, a key
// that fails key_info, a builtin other than firmware_defaults, or a builtin setting whose key or
// value the wire rejects each makes the answer Unavailable.
std::expected<result::Catalog, Unavailable> catalog() {
    const auto& firmware = engine::catalog::MG204;
    auto name = text::Token::make(std::string(firmware.name));
    if (!name) return std::unexpected(Unavailable{});
    result::Catalog out{std::move(*name), {}, {}, {}};
    for (auto group : firmware.groups) out.groups.push_back(static_cast<wire::GroupId>(group));
    for (const auto& entry : firmware.entries) {
        auto info = key_info(entry, firmware);
        if (!info) return std::unexpected(Unavailable{});
        out.keys.push_back(std::move(*info));
    }
    for (const auto& builtin : firmware.builtins) {
        if (builtin.id != wire::name(wire::BuiltinId::firmware_defaults)) return std::unexpected(Unavailable{});
        wire::BuiltinInfo info{wire::BuiltinId::firmware_defaults, {}};
        for (const auto& setting : builtin.entries) {
            auto key = wire::SettingKey::from_name(setting.key);
            auto value = wire::ValueText::make(std::string(setting.value));
            if (!key || !value) return std::unexpected(Unavailable{});
            info.entries.push_back({*key, std::move(*value)});
        }
        out.profiles.push_back(std::move(info));
    }
    return out;
}

// Turns each kind of request into a ratio. A typed ratio is parsed by the engine and its error
// mapped by chord_problem, and semitones out of range are refused. A direction keeps the ratio's
// magnitude and sets its sign, negative for reverse. A refused entry is a normal ChordOutcome, not
// Unavailable.
std::expected<ChordOutcome, Unavailable> chord(const ChordFrom& from) {
    std::expected<options::ratio::ChordRatio, wire::ChordProblem> ratio = std::visit(
        Overload{
            [](const chord_from::Ratio& r) -> std::expected<options::ratio::ChordRatio, wire::ChordProblem> {
                auto parsed = engine::chord::parse_entry(r.text.str());
                if (!parsed) return std::unexpected(chord_problem(parsed.error()));
                return *parsed;
            },
            [](const chord_from::Semitones& s) -> std::expected<options::ratio::ChordRatio, wire::ChordProblem> {
                auto made = engine::chord::from_semitones(s.semitones, s.direction == wire::Direction::reverse);
                if (!made) return std::unexpected(wire::chord_problem::SemitonesOutOfRange{});
                return *made;
            },
            [](const chord_from::Direction& d) -> std::expected<options::ratio::ChordRatio, wire::ChordProblem> {
                const auto magnitude = static_cast<std::int32_t>(d.ratio.magnitude());
                return options::ratio::ChordRatio{d.direction == wire::Direction::reverse ? -magnitude : magnitude};
            },
        },
        from);
    if (!ratio) return chord_outcome::Refused{std::move(ratio).error()};
    return chord_outcome::Accepted{*ratio, placement_of(*ratio)};
}

// When the engine refuses to open the bytes, the result is Unreadable: TooLarge stays too_large,
// and any other issue reads as a missing header.
std::expected<wire::OpenFile, Unavailable> opened(std::string_view bytes, const card_file::CardOrigin& origin) {
    auto view = engine::view::open(bytes, engine::catalog::MG204);
    if (!view) {
        const bool too_large = view.error() == engine::issue::FileIssue::TooLarge;
        return wire::open_file::Unreadable{too_large ? wire::Unreadable::too_large : wire::Unreadable::missing_header};
    }
    auto digest = text::Digest::make(view->sha256.to_hex());
    if (!digest) return std::unexpected(Unavailable{});
    wire::open_file::File file{std::move(*digest), cap32(view->size), {}, view->firmware, cap32(view->unknown_lines),
                               {},                  origin.wire()};
    for (std::size_t i = 0; i < view->header.size() && i < most_header_fields; ++i)
        file.header.push_back(text::Detail::lossy(view->header[i]));
    // A setting key the wire cannot name fails the whole open as Unavailable.
    for (const auto& state : view->settings) {
        auto key = wire::SettingKey::from_name(state.key);
        if (!key) return std::unexpected(Unavailable{});
        file.settings.push_back({*key, current_of(state.current)});
    }
    return file;
}

// None and Missing need no parsing; only a File is opened, and its origin is sent along.
std::expected<wire::OpenFile, Unavailable> open(const source::Source& source) {
    return std::visit(Overload{
                          [](const source::kind::None&) -> std::expected<wire::OpenFile, Unavailable> {
                              return wire::open_file::None{};
                          },
                          [](const source::kind::Missing& m) -> std::expected<wire::OpenFile, Unavailable> {
                              return wire::open_file::Missing{m.origin.wire()};
                          },
                          [](const source::kind::File& f) { return opened(f.bytes, f.origin); },
                      },
                      source);
}

// Preview needs file bytes, so None and Missing are refused with no_file. The request's sha256 is
// parsed as the pin, which goes with the profile's entries to the engine's diff.
std::expected<wire::Previewed, Unavailable> preview(const source::Source& source, const op::Preview& request) {
    const auto* file = std::get_if<source::kind::File>(&source);
    if (!file) return wire::previewed::Refused{{wire::preview_issue::File{wire::FileProblem::no_file}}};
    auto pin = options::digest::Sha256Digest::from_hex(request.sha256.str());
    if (!pin) return std::unexpected(Unavailable{});
    const auto entries = engine_entries(request.profile);
    auto diff = engine::diff::preview(file->bytes, *pin, entries, engine::catalog::MG204);
    if (!diff) {
        wire::previewed::Refused refused;
        // Each engine issue concerns either the file or one entry. An entry whose key the wire
        // cannot name makes the answer Unavailable rather than a partial refusal.
        for (const auto& issue : diff.error()) {
            if (const auto* problem = issue.file()) {
                refused.issues.push_back(wire::preview_issue::File{file_problem(*problem)});
                continue;
            }
            auto key = wire::SettingKey::from_name(issue.entry()->key);
            if (!key) return std::unexpected(Unavailable{});
            refused.issues.push_back(wire::preview_issue::Entry{*key, entry_problem(issue.entry()->problem)});
        }
        return refused;
    }
    auto after = text::Digest::make(diff->sha256_after.to_hex());
    if (!after) return std::unexpected(Unavailable{});
    wire::previewed::Diff out{std::move(*after),
                              cap32(diff->size_before),
                              cap32(diff->size_after),
                              {},
                              cap32(diff->untouched),
                              cap32(diff->unknown_lines),
                              cap32(diff->bytes_replaced),
                              cap32(diff->bytes_written)};
    // Every row is sent; changed is true only when its before and after texts differ.
    for (const auto& row : diff->rows) {
        auto key = wire::SettingKey::from_name(row.key);
        if (!key) return std::unexpected(Unavailable{});
        out.rows.push_back({*key, cap32(row.line), text::Detail::lossy(row.before), text::Detail::lossy(row.after),
                            row.before != row.after});
    }
    return out;
}

// Catalog, Chord, Open and Preview failures become a Refusal wrapping Unavailable, while ReadCard
// passes its reader's result through. Open and Preview each choose their source from the request's
// volume when they are called.
std::expected<OperationResult, Refusal> dispatch(Operation operation) {
    const auto refused = [](Unavailable u) { return std::unexpected(Refusal{u}); };
    return std::visit(
        Overload{
            [&](const op::Catalog&) -> std::expected<OperationResult, Refusal> {
                auto answer = catalog();
                if (!answer) return refused(answer.error());
                return std::move(*answer);
            },
            [&](const op::Chord& c) -> std::expected<OperationResult, Refusal> {
                auto answer = chord(c.from);
                if (!answer) return refused(answer.error());
                return result::Chord{std::move(*answer)};
            },
            [&](const op::Open& o) -> std::expected<OperationResult, Refusal> {
                auto answer = open(source::choose_source(o.volume));
                if (!answer) return refused(answer.error());
                return result::Open{std::move(*answer)};
            },
            [&](const op::Preview& p) -> std::expected<OperationResult, Refusal> {
                auto answer = preview(source::choose_source(p.volume), p);
                if (!answer) return refused(answer.error());
                return result::Preview{std::move(*answer)};
            },
            [&](const op::ReadCard& r) -> std::expected<OperationResult, Refusal> {
                return result::ReadCard{reader::read_card(r.volume)};
            },
        },
        operation);
}

}  // namespace tessal_host::protocol::settings
