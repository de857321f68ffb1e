/*
 * Reads one project operation strictly from a JSON object. The `op` tag gives an index into
 * `operation_names`, and the same index selects the members that operation allows. Each other
 * member must be in that list and is read by its own reader into `Given`. Every listed member must
 * then be present before the index builds the variant. The first fault stops reading and returns
 * the reader's words. `operation_schema` describes the same fifteen operations for the contract.
 */
#include "host/protocol/project/operation.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/project/wire/words.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace tessal_host::protocol::project {

namespace kit = common::schema_kit;
namespace json = tessal_platform::json;
namespace words = wire::words;
using Value = json::Value;

namespace {

constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 1> folder = {"folder"};
constexpr std::array<std::string_view, 1> keep = {"keep"};
constexpr std::array<std::string_view, 1> choice = {"choice"};
constexpr std::array<std::string_view, 1> destination = {"destination"};
constexpr std::array<std::string_view, 1> source = {"source"};
constexpr std::array<std::string_view, 2> page = {"start", "count"};
constexpr std::array<std::string_view, 1> job = {"job"};
constexpr std::array<std::string_view, 1> change = {"change"};
// The rows follow the order of `operation_names`. The assertion below catches a length mismatch
// but not a reordering.
constexpr std::span<const std::string_view> members_of[] = {
    no_members, no_members, folder, keep, folder, choice, destination, folder,
    source,     source,     page,   job,  job,    no_members, change,
};
static_assert(std::size(members_of) == operation_names.size());

// `start` and `count` of a page are the two numbers; every other operation has one.
std::size_t number_slot(std::string_view member, std::span<const std::string_view> members) {
    return members.size() == 2 && member == members[1] ? 1 : 0;
}

// Every member value one operation can carry, as read so far.
struct Given {
    // One slot serves both `folder` and `destination`, since no operation carries both.
    std::optional<text::HostPath> path;
    std::optional<wire::Keep> keep;
    std::optional<wire::Choice> choice;
    std::optional<std::uint32_t> numbers[2];
    std::optional<reels::ReelChange> change;

    bool has(std::string_view member, std::span<const std::string_view> members) const {
        if (member == "folder" || member == "destination") return path.has_value();
        if (member == "keep") return keep.has_value();
        if (member == "choice") return choice.has_value();
        if (member == "change") return change.has_value();
        return numbers[number_slot(member, members)].has_value();
    }
};

// The slot is filled only when the read succeeds; a failure passes its words up unchanged.
template <class T>
std::expected<void, std::string> take(std::optional<T>& slot, std::expected<T, std::string> read) {
    if (!read) return std::unexpected(std::move(read).error());
    slot = std::move(*read);
    return {};
}

// The read is bounded at 32 bits, so 4294967296 is refused and the cast cannot lose bits.
std::expected<std::uint32_t, std::string> number(const Value& v) {
    auto n = json::read_unsigned(v, 32);
    if (!n) return std::unexpected(n.error().text());
    return static_cast<std::uint32_t>(*n);
}

// Reads one member's value by its type's reader.
std::expected<void, std::string> read_member(Given& given, std::string_view member,
                                             std::span<const std::string_view> members, const Value& v) {
    // By now the member is known to be in the operation's list, so the fall-through to a number
    // covers only `source`, `start`, `count` and `job`.
    if (member == "folder" || member == "destination") return take(given.path, text::HostPath::read(v));
    if (member == "keep") return take(given.keep, wire::read_keep(v));
    if (member == "choice") return take(given.choice, wire::read_choice(v));
    if (member == "change") return take(given.change, reels::read_change(v));
    return take(given.numbers[number_slot(member, members)], number(v));
}

}  // namespace

std::expected<Operation, std::string> read_operation(const Value& v) {
    using Fail = std::unexpected<std::string>;
    if (!v.is_object()) return Fail(words::invalid_type(v, "internally tagged enum Operation"));
    auto tag = v.find("op");
    if (tag == v.end()) return Fail(words::missing("op"));
    // The index returned is below fifteen, which `members_of` and the switch rely on.
    auto index = words::variant_name(*tag, operation_names);
    if (!index) return Fail(std::move(index).error());
    const auto members = members_of[*index];

    Given given;
    for (const auto& [key, value] : v.items()) {
        if (key == "op") continue;
        // The first member outside the list ends the read, whatever follows it.
        if (std::find(members.begin(), members.end(), key) == members.end())
            return Fail(words::unknown_field(key, members));
        if (auto read = read_member(given, key, members, value); !read) return Fail(std::move(read).error());
    }
    // Presence is checked in list order. A page missing both members is refused as missing
    // `start`.
    for (auto member : members)
        if (!given.has(member, members)) return Fail(words::missing(member));

    // Each case dereferences only the members its list requires, and those were just checked to be
    // present. Index 14 falls to the default.
    switch (*index) {
    case 0: return op::State{};
    case 1: return op::Save{};
    case 2: return op::SaveAs{std::move(*given.path)};
    case 3: return op::New{*given.keep};
    case 4: return op::Open{std::move(*given.path)};
    case 5: return op::Recover{*given.choice};
    case 6: return op::Collect{std::move(*given.path)};
    case 7: return op::Search{std::move(*given.path)};
    case 8: return op::Relink{*given.numbers[0]};
    case 9: return op::Accept{*given.numbers[0]};
    case 10: return op::Sources{*given.numbers[0], *given.numbers[1]};
    case 11: return op::Job{*given.numbers[0]};
    case 12: return op::Cancel{*given.numbers[0]};
    case 13: return op::Reels{};
    default: return op::Reel{std::move(*given.change)};
    }
}

// The branches follow the order of `operation_names`. Path members share one referenced type, and
// every variant is tagged by `op`.
schema::Json operation_schema(schema::Generator& gen) {
    const auto path = [&](std::string name, std::string_view description) {
        return kit::named(std::move(name), text::ref<text::HostPath>(gen), description);
    };
    const auto variant = [](std::string_view op, std::vector<schema::Member> members, std::string_view description) {
        return schema::variant("op", op, members, description);
    };
    return schema::one_of(
        {
            variant("project.state", {}, "What is open."),
            variant("project.save", {}, "Save the open project as its next project revision."),
            variant("project.save_as",
                    {path("folder",
                          "The new project's folder; it must not exist, in a folder on this Mac's own disk.")},
                    "Save what is shown as a new project in a new folder, which is then the one open. Main\n"
                    "only: it carries the folder main's save dialog chose."),
            variant("project.new",
                    {kit::named("keep", wire::keep_schema(gen), "What becomes of an open project's autosave.")},
                    "Close what is open and start an empty untitled reel."),
            variant("project.open", {path("folder", "The project's folder.")},
                    "Start opening a project. Main only: it carries the folder main's open dialog chose."),
            variant("project.recover",
                    {kit::named("choice", wire::choice_schema(gen), "From the autosave, or from the save.")},
                    "Start continuing the recovery on offer."),
            variant("project.collect", {path("destination", "The new folder; it must not exist.")},
                    "Start collecting what is shown into a new portable folder. Main only."),
            variant("project.search", {path("folder", "The folder to search.")},
                    "Start searching a folder for the open project's sources that did not check unchanged.\n"
                    "Main only."),
            variant("project.relink", {kit::u32("source", "The source.")},
                    "Start relinking a source to the file the last search found for it."),
            variant("project.accept", {kit::u32("source", "The source.")},
                    "Start accepting what a source's file holds now as its current version."),
            variant("project.sources",
                    {kit::u32("start", "The first row, from 0."), kit::u32("count", "How many rows, 1 to [`MAX_PAGE`].")},
                    "A page of the open project's sources as last checked."),
            variant("project.job", {kit::u32("job", "The job.")}, "Where a project job is."),
            variant("project.cancel", {kit::u32("job", "The job.")}, "Ask a project job to stop."),
            variant("project.reels", {}, "The document's reels, in order (lane PJ4)."),
            variant("project.reel", {kit::named("change", reels::reel_change_schema(gen), "The change.")},
                    "Change the document's reel list (lane PJ4)."),
        },
        "An operation of the `project` domain.");
}

}  // namespace tessal_host::protocol::project
