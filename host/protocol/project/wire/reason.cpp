#include "host/protocol/project/wire/reason.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

constexpr std::array<std::string_view, code_count> code_names = {
    "untitled",         "nothing_open",        "unsaved_work",    "recovery_pending", "importing",
    "card_busy",        "overtaken",           "no_recovery",     "already_open",     "profile_folder",
    "busy",             "outside_data_volume", "not_a_folder",    "folder_exists",    "no_project",
    "open_elsewhere",   "newer_schema",        "unreadable",      "changed_on_disk",  "lock_lost",
    "lock_file_unsafe", "source_place",        "inconsistent",    "verify_failed",    "destination_exists",
    "not_collectable",  "source_changed",      "copy_mismatch",   "unknown_source",   "nothing_found",
    "not_the_same",     "not_acceptable",      "other_source",    "revisions_exhausted", "disk",
    "stopped",
};
constexpr std::array<std::string_view, 3> file_names = {"project", "autosave", "discarded_autosave"};
constexpr std::array<std::string_view, 6> unreadable_names = {"too_large", "damaged",      "not_a_project",
                                                              "unsupported_schema", "invalid", "not_canonical"};
constexpr std::array<std::string_view, 7> stage_names = {"read", "create", "write", "sync", "replace", "remove", "lock"};
constexpr std::array<std::string_view, 3> issue_names = {"older_version", "unavailable", "changed"};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
    return names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view name(Code code) { return name_of(code_names, code); }

void write(Writer& w, const Reason& reason) {
    w.begin_object();
    w.member_string("code", name(reason.code()));
    std::visit(Overload{
                   [](const std::monostate&) {},
                   [&](const reason::Busy& r) { w.member("job", r.job); },
                   [&](const reason::OpenElsewhere& r) { w.member("pid", r.pid); },
                   [&](const reason::NewerSchema& r) {
                       w.member_string("file", name_of(file_names, r.file));
                       w.member("found", r.found);
                       w.member("oldest", r.oldest);
                       w.member("newest", r.newest);
                   },
                   [&](const reason::Unreadable& r) {
                       w.member_string("file", name_of(file_names, r.file));
                       w.member_string("why", name_of(unreadable_names, r.why));
                   },
                   [&](const reason::ChangedOnDisk& r) { w.member_string("file", name_of(file_names, r.file)); },
                   [&](const reason::SourcePlace& r) { w.member("source", r.source); },
                   [&](const reason::VerifyFailed& r) { w.member_string("file", name_of(file_names, r.file)); },
                   [&](const reason::NotCollectable& r) {
                       w.key("problems");
                       w.begin_array();
                       for (const auto& p : r.problems) {
                           w.begin_object();
                           w.member_string("issue", name_of(issue_names, p.issue));
                           w.member_string("name", p.name.str());
                           w.end_object();
                       }
                       w.end_array();
                       w.member("more", r.more);
                   },
                   [&](const reason::SourceChanged& r) { w.member_string("name", r.name.str()); },
                   [&](const reason::CopyMismatch& r) { w.member_string("name", r.name.str()); },
                   [&](const reason::Disk& r) { w.member_string("stage", name_of(stage_names, r.stage)); },
               },
               reason.members());
    w.end_object();
}

Json project_file_name_schema(Generator& gen) {
    return gen.ref("ProjectFileName", [](Generator&) {
        return schema::one_of(
            {
                kit::word("project", "`project.json`."),
                kit::word("autosave", "`autosave.json`."),
                kit::word("discarded_autosave", "`discarded-autosave.json`."),
            },
            "The file of a project folder a refusal concerns.");
    });
}

Json unreadable_schema(Generator& gen) {
    return gen.ref("ProjectUnreadable", [](Generator&) {
        return schema::one_of(
            {
                kit::word("too_large", "Larger than Tessal reads."),
                kit::word("damaged", "Not JSON: truncated or damaged."),
                kit::word("not_a_project", "Not an Tessal project."),
                kit::word("unsupported_schema", "It declares no usable schema."),
                kit::word("invalid", "A member is missing, unexpected or breaks a rule."),
                kit::word("not_canonical", "Not in the form Tessal writes; another program may have edited it."),
            },
            "Why a manifest was not read (ADR 0011 \u00a73).");
    });
}

Json disk_stage_schema(Generator& gen) {
    return gen.ref("ProjectDiskStage", [](Generator&) {
        return schema::one_of(
            {
                kit::word("read", "Reading."),
                kit::word("create", "Creating."),
                kit::word("write", "Writing."),
                kit::word("sync", "Syncing to the medium."),
                kit::word("replace", "Replacing a file."),
                kit::word("remove", "Removing a file."),
                kit::word("lock", "Taking the lock."),
            },
            "Where the disk refused.");
    });
}

Json collect_issue_schema(Generator& gen) {
    return gen.ref("ProjectCollectIssue", [](Generator&) {
        return schema::one_of(
            {
                kit::word("older_version", "A reel uses a version that is not its source's current one."),
                kit::word("unavailable", "The source's file is missing or not a regular file."),
                kit::word("changed", "The source's file is not its version's length: its bytes changed."),
            },
            "Why a source stops a collect (ADR 0011 \u00a77).");
    });
}

Json collect_problem_schema(Generator& gen) {
    return gen.ref("ProjectCollectProblem", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("issue", collect_issue_schema(g), "What."),
                kit::named("name", text::ref<text::Label>(g),
                           "The source's file name (for an older version, the source that owns it)."),
            }),
            "One problem that stops a collect.");
    });
}

Json collect_problems_schema(Generator& gen) {
    return gen.ref("CollectProblems", [](Generator& g) {
        return kit::array(collect_problem_schema(g), static_cast<std::uint32_t>(max_problems));
    });
}

Json reason_schema(Generator& gen) {
    return gen.ref("ProjectReason", [](Generator& g) {
        using schema::Member;
        const auto plain = [](Code code, std::string_view description) {
            return schema::variant("code", name(code), {}, description);
        };
        const auto with = [](Code code, std::vector<Member> members, std::string_view description) {
            return schema::variant("code", name(code), members, description);
        };
        const auto file = [&] { return kit::named("file", project_file_name_schema(g), "Which file."); };
        const auto label = [&](std::string_view description) {
            return kit::named("name", text::ref<text::Label>(g), description);
        };
        return schema::one_of(
            {
                plain(Code::untitled, "The document is untitled: it has no folder to save in yet."),
                plain(Code::nothing_open, "No project is open."),
                plain(Code::unsaved_work,
                      "What is open has unsaved work; the musician decides what becomes of it first."),
                plain(Code::recovery_pending, "A recovery waits for the musician's choice."),
                plain(Code::importing,
                      "Files are still being added to the reel; the document is not replaced under them."),
                plain(Code::card_busy,
                      "A source is on a card and another card act (a write, a capture, another read of a card)\n"
                      "holds it; nothing was read (W2)."),
                plain(Code::overtaken,
                      "The sources changed while Tessal read a file (a drop, another relink), so nothing changed."),
                plain(Code::no_recovery, "No recovery is on offer."),
                plain(Code::already_open, "That project is the one open."),
                plain(Code::profile_folder,
                      "That folder is Tessal's own, where it keeps the untitled reel: it is not a project to open,\n"
                      "save into, collect into or search."),
                with(Code::busy, {kit::u32("job", "The running job.")}, "Another project job is running."),
                plain(Code::outside_data_volume,
                      "The folder is not on this Mac's own disk: a card, a disk image, an external drive."),
                plain(Code::not_a_folder, "That place is not a folder, or its parent does not exist."),
                plain(Code::folder_exists, "A folder with that name already holds other files."),
                plain(Code::no_project, "The folder holds no saved Tessal project."),
                with(Code::open_elsewhere,
                     {kit::u32("pid", "Its process id, or 0 when its record could not be read.")},
                     "Another Tessal session holds the project's lock."),
                with(Code::newer_schema,
                     {file(), kit::u32("found", "The schema it declares."),
                      kit::u32("oldest", "The oldest schema this Tessal reads."),
                      kit::u32("newest", "The newest schema this Tessal reads.")},
                     "A newer Tessal saved this file; it was not read past its schema, and nothing changed."),
                with(Code::unreadable, {file(), kit::named("why", unreadable_schema(g), "Why.")},
                     "A file of the project could not be read."),
                with(Code::changed_on_disk, {file()},
                     "The file changed since this session read or wrote it, so it was not replaced."),
                plain(Code::lock_lost,
                      "The project's lock file was removed or replaced: this session writes nothing more."),
                plain(Code::lock_file_unsafe, "The project's lock file is a link, so Tessal will not write through it."),
                with(Code::source_place, {kit::u32("source", "The source.")},
                     "A source's place cannot be written in a project (not UTF-8, or not absolute)."),
                plain(Code::inconsistent, "The project's parts do not fit together."),
                with(Code::verify_failed, {file()}, "A written file read back differently."),
                plain(Code::destination_exists, "Something already has that name; nothing was made there."),
                with(Code::not_collectable,
                     {kit::named("problems", collect_problems_schema(g), "The problems."),
                      kit::u32("more", "How many more there are.")},
                     "The project cannot be collected until each problem is resolved."),
                with(Code::source_changed, {label("The source's file name.")},
                     "A source's bytes were not its version's while they were copied: nothing was collected."),
                with(Code::copy_mismatch, {label("The source's file name.")},
                     "A copy read back differently from its version: nothing was collected."),
                plain(Code::unknown_source, "No such source in the open project."),
                plain(Code::nothing_found, "The last search found no file for that source."),
                plain(Code::not_the_same, "The file is no longer exactly the bytes the search found."),
                plain(Code::not_acceptable,
                      "The source's file cannot be accepted as a version: missing, unreadable or not audio."),
                plain(Code::other_source, "Those bytes are already a version of another source."),
                plain(Code::revisions_exhausted, "No project revision number is left."),
                with(Code::disk, {kit::named("stage", disk_stage_schema(g), "Where.")}, "The disk refused."),
                plain(Code::stopped, "The work was stopped part-way, and nothing of it is kept."),
            },
            "Why a project operation did nothing. The window has the words; a path is never sent.");
    });
}

}  // namespace tessal_host::protocol::project::wire
