#pragma once
// What the window shows of a held plan before it is published: `PlanReview`
// with its parts, the review lines paged by `write.lines` (`ReviewLine`,
// `LinesPage`), and `Agreed`, the answer of `write.agree`; with the functions
// that make them from a compiled plan.
#include "card/plan/slot.hpp"
#include "card/plan/types.hpp"
#include "host/protocol/reel/wire.hpp"
#include "host/protocol/write/wire.hpp"
#include "morphagene/slot.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::write::wire {

using tessal_card::plan::types::WritePlan;
using tessal_morphagene::slot::Slot;
using tessal_store::snapshots::Sha256;

// Who wrote the file a line names; `unsaid` where the plan does not say.
enum class Writer : std::uint8_t { tessal, not_tessal, unsaid };
std::string_view name(Writer writer);
Writer writer_of(const std::optional<tessal_card::plan::types::Writer>& plan_writer);
Json writer_schema(Generator& gen);

struct TargetReview {
    text::Token file;
    bool replaces = false;
    std::uint32_t bytes = 0;
    Writer writer = Writer::unsaid;
    bool consented = false;
    bool operator==(const TargetReview&) const = default;
};

struct SettingsChange {
    text::Token key;
    std::uint32_t line = 0;
    text::Detail old_value;  // "old"
    text::Detail new_value;  // "new"
    bool operator==(const SettingsChange&) const = default;
};

struct Binding {
    text::Token set;
    std::uint32_t revision = 0;
    text::Digest digest;
    bool operator==(const Binding&) const = default;
};

struct Counts {
    std::uint32_t adds = 0;
    std::uint32_t replaces = 0;
    std::uint32_t untouched = 0;
    std::uint32_t macos_removes = 0;
    std::uint32_t lines = 0;
    bool operator==(const Counts&) const = default;
};

struct Space {
    std::uint32_t cluster_bytes = 0;
    std::uint32_t free_kib = 0;
    std::uint32_t peak_kib = 0;
    std::int32_t final_change_kib = 0;
    bool operator==(const Space&) const = default;
};

struct PlanReview {
    static constexpr std::size_t most_targets = 33;
    static constexpr std::size_t most_settings = 16;
    static constexpr std::size_t most_unconsented = 32;

    text::Digest plan;
    text::Detail card;
    text::Digest volume;
    reel::wire::RevisionRef reel;
    std::uint8_t slot = 0;
    text::Token slot_file;
    text::Digest snapshot;
    Binding binding;
    std::vector<TargetReview> targets;
    std::vector<SettingsChange> settings;
    Counts counts;
    Space space;
    std::vector<std::uint8_t> unconsented;
    std::uint32_t unread_records = 0;
    bool operator==(const PlanReview&) const = default;
};

// What the write domain recorded when it prepared a plan, beside the plan.
struct Prepared {
    text::Detail card;   // the card's label
    text::Digest volume; // the volume key the prepare was asked for
    reel::wire::RevisionRef reel;
    Slot slot;
    std::uint64_t unread_records = 0;  // write records that could not be read when the writers were named
};

// A digest as the wire shows it.
text::Digest digest_of(const Sha256& sha256);
// The card name of a target: a token by construction.
text::Token file_of(tessal_card::plan::slot::Target target);

// The review of a compiled plan named `id`. It cannot fail on a plan the
// compiler made.
PlanReview review(const WritePlan& plan, const Sha256& id, const Prepared& prepared);
// The settings values the plan changes, target by target and edit by edit;
// an edit whose key is not a `Token` is passed over; at most 16.
std::vector<SettingsChange> settings_changes(const WritePlan& plan);
Counts counts(const WritePlan& plan);
Space space(const tessal_card::plan::types::SpaceEstimate& estimate);

void write(JsonWriter& w, const PlanReview& review);
Json plan_review_schema(Generator& gen);

// One line of a plan's review.
namespace review_line {
struct Add {
    text::Token file;
    std::uint32_t bytes = 0;
    text::Digest sha256;
    bool operator==(const Add&) const = default;
};
struct Replace {
    text::Token file;
    text::Digest old_sha256;  // "old"
    text::Digest new_sha256;  // "new"
    Writer writer = Writer::unsaid;
    bool consented = false;
    bool operator==(const Replace&) const = default;
};
struct UntouchedFile {
    text::Label path;
    text::Digest sha256;
    Writer writer = Writer::unsaid;
    bool operator==(const UntouchedFile&) const = default;
};
struct UntouchedOther {
    text::Label path;
    bool operator==(const UntouchedOther&) const = default;
};
struct MacosRemoves {
    text::Label path;
    text::Token file;
    bool operator==(const MacosRemoves&) const = default;
};
}  // namespace review_line
using ReviewLine = std::variant<review_line::Add, review_line::Replace, review_line::UntouchedFile,
                                review_line::UntouchedOther, review_line::MacosRemoves>;

ReviewLine review_line_of(const tessal_card::plan::types::Line& line);
// The length of the line's compact JSON, counted without writing it.
std::size_t encoded_size(const ReviewLine& line);
void write(JsonWriter& w, const ReviewLine& line);
Json review_line_schema(Generator& gen);

// The answer of `write.lines`.
namespace lines_page {
struct Page {
    static constexpr std::size_t most_lines = 128;
    static constexpr std::size_t most_bytes = 61440;  // the measured size a page keeps within
    std::uint32_t total = 0;
    std::uint32_t start = 0;
    std::vector<ReviewLine> lines;
    bool operator==(const Page&) const = default;
};
struct UnknownPlan {
    bool operator==(const UnknownPlan&) const = default;
};
}  // namespace lines_page
using LinesPage = std::variant<lines_page::Page, lines_page::UnknownPlan>;

// The page of the plan's review lines from `start`: at most `count` lines
// (1 to 128, which the caller has checked), the first always, the others as
// long as their measured size stays within 61,440 bytes. Only the lines of
// the page are made and measured.
lines_page::Page page_of(const WritePlan& plan, std::uint32_t start, std::uint32_t count);
void write(JsonWriter& w, const LinesPage& page);
Json lines_page_schema(Generator& gen);

// The answer of `write.agree`.
namespace agreed {
struct Planned {
    PlanReview review;
    bool operator==(const Planned&) const = default;
};
struct Refused {
    WriteRefusal reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace agreed
using Agreed = std::variant<agreed::Planned, agreed::Refused>;

void write(JsonWriter& w, const Agreed& agreed);
Json agreed_schema(Generator& gen);

}  // namespace tessal_host::protocol::write::wire
