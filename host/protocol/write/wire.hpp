#pragma once
// The `write` domain's answers to a job that starts or does not: `WriteStarted`,
// `WriteRefusal` and `PlanProblem`, with `Slots` (the slots the musician
// agrees to replace) and `WriteStep` (what a running job is doing). The plan
// review's types are in wire_review.hpp, in this same namespace.
//
// Every answer is written compactly: a tagged value's tag first, then its
// members in their published order, every member always, never null.
#include "card/plan/compile.hpp"
#include "host/protocol/common/numbers.hpp"
#include "host/protocol/common/read.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::write::wire {

using JsonWriter = tessal_platform::json::Writer;
using schema::Generator;
using schema::Json;
template <class T>
using Read = common::read::Read<T>;
using Value = common::read::Value;
using common::cap32;

// Slot numbers as the client sends them: at most 32, in the order given,
// duplicates kept. Whether each is a slot (1 to 32) is the write domain's
// judgement, not the reader's.
struct Slots {
    static constexpr std::size_t most = 32;
    std::vector<std::uint8_t> items;
    bool operator==(const Slots&) const = default;
};
// A JSON array of integers 0 to 255, each judged as it comes; more than 32 is
// refused once all have read, with "Slots holds at most 32 items".
Read<Slots> read_slots(const Value& v);
void write(JsonWriter& w, const Slots& slots);
Json slots_schema(Generator& gen);

// What a running write job is doing, in the order a job may pass them.
enum class WriteStep : std::uint8_t {
    reading_card,
    rendering,
    planning,
    reconciling,
    writing,
    remounting,
    snapshotting,
    ejecting,
};
std::string_view name(WriteStep step);
Json write_step_schema(Generator& gen);

// Why the plan compiler made no plan, in shapes the window words.
namespace plan_problem {
struct Gap {
    std::uint8_t missing = 0;  // the first slot left without a reel below a reel
    bool operator==(const Gap&) const = default;
};
struct NoSpace {
    std::uint32_t needed_kib = 0;  // rounded up
    std::uint32_t free_kib = 0;    // rounded down
    bool operator==(const NoSpace&) const = default;
};
struct SettingsMissing {
    bool operator==(const SettingsMissing&) const = default;
};
struct Settings {
    text::Detail why;
    bool operator==(const Settings&) const = default;
};
struct NothingToWrite {
    bool operator==(const NothingToWrite&) const = default;
};
struct Other {
    text::Detail why;
    bool operator==(const Other&) const = default;
};
}  // namespace plan_problem
using PlanProblem = std::variant<plan_problem::Gap, plan_problem::NoSpace, plan_problem::SettingsMissing,
                                 plan_problem::Settings, plan_problem::NothingToWrite, plan_problem::Other>;

// Turns an engine's text into the words the musician reads (the write domain
// names its own folders in words); unset, the text stays as it is.
using Words = std::function<std::string(std::string_view)>;

// The needed bytes in KiB rounded up and the free bytes in KiB rounded down,
// each held at 4,294,967,295.
plan_problem::NoSpace no_space(std::uint64_t needed_bytes, std::uint64_t free_bytes);
// The problem a compiler refusal shows: settings_missing, settings (the
// patcher's own text), gap, no_space, nothing_to_write, or other (the
// compiler's text).
PlanProblem plan_problem_of(const tessal_card::plan::compile::PlanError& error, const Words& words = {});

void write(JsonWriter& w, const PlanProblem& problem);
Json plan_problem_schema(Generator& gen);

// Why a write job did not start, or a step was refused before anything
// reached the card.
namespace write_refusal {
// Variants whose tag says it all.
struct NoCard {
    bool operator==(const NoCard&) const = default;
};
struct NoFolder {
    bool operator==(const NoFolder&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct ReelEmpty {
    bool operator==(const ReelEmpty&) const = default;
};
struct ReelOverLimit {
    bool operator==(const ReelOverLimit&) const = default;
};
struct Slot {
    bool operator==(const Slot&) const = default;
};
struct ReelChanged {
    bool operator==(const ReelChanged&) const = default;
};
struct Binding {
    bool operator==(const Binding&) const = default;
};
struct UnknownPlan {
    bool operator==(const UnknownPlan&) const = default;
};
struct AlreadyStarted {
    bool operator==(const AlreadyStarted&) const = default;
};
// Variants that carry their words.
struct NotWritable {
    text::Detail why;
    bool operator==(const NotWritable&) const = default;
};
struct Settings {
    text::Detail why;
    bool operator==(const Settings&) const = default;
};
struct Snapshot {
    text::Detail why;
    bool operator==(const Snapshot&) const = default;
};
struct Render {
    text::Detail why;
    bool operator==(const Render&) const = default;
};
struct StoppedBeforeWriting {
    text::Detail why;
    bool operator==(const StoppedBeforeWriting&) const = default;
};
struct Failed {
    text::Detail why;
    bool operator==(const Failed&) const = default;
};
struct Plan {
    PlanProblem problem;
    bool operator==(const Plan&) const = default;
};
struct Unconsented {
    Slots slots;  // the reel slots, ascending; never the settings file
    bool operator==(const Unconsented&) const = default;
};
}  // namespace write_refusal
// In the published order.
using WriteRefusal =
    std::variant<write_refusal::NoCard, write_refusal::NotWritable, write_refusal::NoFolder, write_refusal::Busy,
                 write_refusal::ReelEmpty, write_refusal::ReelOverLimit, write_refusal::Slot, write_refusal::Settings,
                 write_refusal::ReelChanged, write_refusal::Binding, write_refusal::UnknownPlan,
                 write_refusal::AlreadyStarted, write_refusal::Snapshot, write_refusal::Render, write_refusal::Plan,
                 write_refusal::Unconsented, write_refusal::StoppedBeforeWriting, write_refusal::Failed>;

void write(JsonWriter& w, const WriteRefusal& refusal);
Json write_refusal_schema(Generator& gen);

// Whether a job started: its number in the card-write registry, or why not.
namespace write_started {
struct Started {
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
struct Refused {
    WriteRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace write_started
using WriteStarted = std::variant<write_started::Started, write_started::Refused>;

void write(JsonWriter& w, const WriteStarted& started);
Json write_started_schema(Generator& gen);

}  // namespace tessal_host::protocol::write::wire
