#pragma once
// Why a project operation, job or autosave did nothing: one `Reason`, a code
// and the few numbers, file kinds and source file names that explain it. The
// window has the words; the host never sends a sentence or a path.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::project::wire {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

// The file of a project folder a refusal concerns.
enum class ProjectFileName : std::uint8_t { project, autosave, discarded_autosave };
// Why a manifest was not read.
enum class Unreadable : std::uint8_t { too_large, damaged, not_a_project, unsupported_schema, invalid, not_canonical };
// Where the disk refused.
enum class DiskStage : std::uint8_t { read, create, write, sync, replace, remove, lock };
// Why a source stops a collect.
enum class CollectIssue : std::uint8_t { older_version, unavailable, changed };

struct CollectProblem {
    CollectIssue issue = CollectIssue::unavailable;
    text::Label name;
    bool operator==(const CollectProblem&) const = default;
};
// The most problems one reason carries; the rest are counted in `more`.
inline constexpr std::size_t max_problems = 16;

// The 36 codes, in their published order.
enum class Code : std::uint8_t {
    untitled,
    nothing_open,
    unsaved_work,
    recovery_pending,
    importing,
    card_busy,
    overtaken,
    no_recovery,
    already_open,
    profile_folder,
    busy,
    outside_data_volume,
    not_a_folder,
    folder_exists,
    no_project,
    open_elsewhere,
    newer_schema,
    unreadable,
    changed_on_disk,
    lock_lost,
    lock_file_unsafe,
    source_place,
    inconsistent,
    verify_failed,
    destination_exists,
    not_collectable,
    source_changed,
    copy_mismatch,
    unknown_source,
    nothing_found,
    not_the_same,
    not_acceptable,
    other_source,
    revisions_exhausted,
    disk,
    stopped,
};
inline constexpr std::size_t code_count = 36;
std::string_view name(Code code);

// The members of the codes that carry some.
namespace reason {
struct Busy {
    static constexpr Code code = Code::busy;
    std::uint32_t job = 0;
    bool operator==(const Busy&) const = default;
};
struct OpenElsewhere {
    static constexpr Code code = Code::open_elsewhere;
    std::uint32_t pid = 0;  // 0 when the holder's record could not be read
    bool operator==(const OpenElsewhere&) const = default;
};
struct NewerSchema {
    static constexpr Code code = Code::newer_schema;
    ProjectFileName file = ProjectFileName::project;
    std::uint32_t found = 0;
    std::uint32_t oldest = 1;
    std::uint32_t newest = 3;
    bool operator==(const NewerSchema&) const = default;
};
struct Unreadable {
    static constexpr Code code = Code::unreadable;
    ProjectFileName file = ProjectFileName::project;
    wire::Unreadable why = wire::Unreadable::invalid;
    bool operator==(const Unreadable&) const = default;
};
struct ChangedOnDisk {
    static constexpr Code code = Code::changed_on_disk;
    ProjectFileName file = ProjectFileName::project;
    bool operator==(const ChangedOnDisk&) const = default;
};
struct SourcePlace {
    static constexpr Code code = Code::source_place;
    std::uint32_t source = 0;
    bool operator==(const SourcePlace&) const = default;
};
struct VerifyFailed {
    static constexpr Code code = Code::verify_failed;
    ProjectFileName file = ProjectFileName::project;
    bool operator==(const VerifyFailed&) const = default;
};
struct NotCollectable {
    static constexpr Code code = Code::not_collectable;
    std::vector<CollectProblem> problems;  // at most 16
    std::uint32_t more = 0;
    bool operator==(const NotCollectable&) const = default;
};
struct SourceChanged {
    static constexpr Code code = Code::source_changed;
    text::Label name;
    bool operator==(const SourceChanged&) const = default;
};
struct CopyMismatch {
    static constexpr Code code = Code::copy_mismatch;
    text::Label name;
    bool operator==(const CopyMismatch&) const = default;
};
struct Disk {
    static constexpr Code code = Code::disk;
    DiskStage stage = DiskStage::read;
    bool operator==(const Disk&) const = default;
};
}  // namespace reason

class Reason {
public:
    using Members = std::variant<std::monostate, reason::Busy, reason::OpenElsewhere, reason::NewerSchema,
                                 reason::Unreadable, reason::ChangedOnDisk, reason::SourcePlace, reason::VerifyFailed,
                                 reason::NotCollectable, reason::SourceChanged, reason::CopyMismatch, reason::Disk>;

    // A code that carries no members.
    Reason(Code code) : code_(code) {}  // NOLINT: a plain code reads as its reason
    template <class M>
        requires requires { M::code; }
    Reason(M members) : code_(M::code), members_(std::move(members)) {}  // NOLINT

    Code code() const { return code_; }
    const Members& members() const { return members_; }
    template <class M>
    const M* get() const {
        return std::get_if<M>(&members_);
    }

    bool operator==(const Reason&) const = default;

private:
    Code code_;
    Members members_;
};

void write(Writer& w, const Reason& reason);
Json reason_schema(Generator& gen);

Json project_file_name_schema(Generator& gen);
Json unreadable_schema(Generator& gen);
Json disk_stage_schema(Generator& gen);
Json collect_issue_schema(Generator& gen);
Json collect_problem_schema(Generator& gen);
Json collect_problems_schema(Generator& gen);

// A count sent as an unsigned 32-bit number: 4,294,967,295 when larger.
constexpr std::uint32_t capped(std::uint64_t n) { return n > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(n); }

}  // namespace tessal_host::protocol::project::wire
