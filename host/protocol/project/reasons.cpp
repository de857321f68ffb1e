/*
 * Turns each project store error into the single wire Reason sent for it, and names sources by a
 * file name rather than a path. reason visits ProjectError and turns most alternatives into a bare
 * Code. Manifest refusals are refined by unreadable or unwritable, collect problems are trimmed by
 * not_collectable, and errors that name a source go through source_name. source_name prefers the
 * registry's kept name, else the last plain component of the source's locator, and both routes end
 * in label_of. Numbers wider than 32 bits are saturated by capped on the way out.
 */
#include "host/protocol/project/reasons.hpp"

#include "host/protocol/reel/session.hpp"
#include "platform/utf8.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::project::reasons {

namespace projects = tessal_store::projects;
using projects::ManifestRefusal;
using projects::ProjectFile;
using tessal_reel::Overload;
using wire::Code;
using wire::capped;

namespace {

// Project and Autosave map by name; every other ProjectFile becomes discarded_autosave through the
// default branch.
wire::ProjectFileName wire_file(ProjectFile file) {
    switch (file) {
    case ProjectFile::Project: return wire::ProjectFileName::project;
    case ProjectFile::Autosave: return wire::ProjectFileName::autosave;
    default: return wire::ProjectFileName::discarded_autosave;
    }
}

// The generic lambda catches each refusal not listed before it. Refusals such as Invalid or
// SourcePathNotText met while reading therefore become Unreadable::invalid for that file.
wire::Reason unreadable(const ManifestRefusal& refusal, ProjectFile file) {
    const auto why = [&](wire::Unreadable w) { return wire::Reason(wire::reason::Unreadable{wire_file(file), w}); };
    return std::visit(Overload{
                          [&](const ManifestRefusal::TooLarge&) { return why(wire::Unreadable::too_large); },
                          [&](const ManifestRefusal::NotJson&) { return why(wire::Unreadable::damaged); },
                          [&](const ManifestRefusal::NotAProject&) { return why(wire::Unreadable::not_a_project); },
                          [&](const ManifestRefusal::NewerSchema& n) {
                              // NewerSchema is the only branch that sends a number: a found schema
                              // of 4294967296 goes out as 4294967295.
                              return wire::Reason(wire::reason::NewerSchema{wire_file(file), capped(n.found), 1, 3});
                          },
                          [&](const ManifestRefusal::UnsupportedSchema&) {
                              return why(wire::Unreadable::unsupported_schema);
                          },
                          [&](const ManifestRefusal::NotCanonical&) { return why(wire::Unreadable::not_canonical); },
                          [&](const auto&) { return why(wire::Unreadable::invalid); },
                      },
                      refusal.value);
}

// The two source-path refusals send the source's number, saturated to u32, so 5000000000 goes out
// as 4294967295. Any other refusal met while writing becomes inconsistent.
wire::Reason unwritable(const ManifestRefusal& refusal) {
    if (auto* r = std::get_if<ManifestRefusal::SourcePathNotText>(&refusal.value))
        return wire::reason::SourcePlace{capped(r->source.get())};
    if (auto* r = std::get_if<ManifestRefusal::SourcePathNotAbsolute>(&refusal.value))
        return wire::reason::SourcePlace{capped(r->source.get())};
    return Code::inconsistent;
}

wire::Reason not_collectable(const std::vector<projects::CollectProblem>& problems, const SourceRegistry& registry) {
    wire::reason::NotCollectable out;
    for (const auto& problem : problems) {
        // Stops at wire::max_problems and keeps the first problems in their original order.
        if (out.problems.size() == wire::max_problems) break;
        out.problems.push_back(std::visit(
            Overload{
                [&](const projects::CollectProblem::OlderVersion& p) {
                    // An older version is named by the source that owns it; a version with no
                    // owner in the registry gets the empty label.
                    const auto owner = registry.owner(p.version);
                    return wire::CollectProblem{wire::CollectIssue::older_version,
                                                owner ? source_name(registry, *owner) : label_of({})};
                },
                [&](const projects::CollectProblem::Unavailable& p) {
                    return wire::CollectProblem{wire::CollectIssue::unavailable, source_name(registry, p.source)};
                },
                [&](const projects::CollectProblem::Changed& p) {
                    return wire::CollectProblem{wire::CollectIssue::changed, source_name(registry, p.source)};
                },
            },
            problem.value));
    }
    // `more` is counted from the full input, not from what the loop kept. With a cap of 16, twenty
    // problems send 16 entries and more 4, and exactly sixteen send more 0.
    out.more = problems.size() > wire::max_problems ? capped(problems.size() - wire::max_problems) : 0;
    return out;
}

wire::DiskStage stage_of(projects::DiskStage stage) {
    // The store's stages and the wire's are the same seven, in the same order.
    return static_cast<wire::DiskStage>(static_cast<std::uint8_t>(stage));
}

}  // namespace

// An OpenElsewhere without a pid is sent with pid 0. NotCollectable, SourceChanged and
// CopyMismatch are the only alternatives that read the registry.
wire::Reason reason(const ProjectError& error, const SourceRegistry& registry) {
    using E = ProjectError;
    return std::visit(
        Overload{
            [](const E::OutsideDataVolume&) -> wire::Reason { return Code::outside_data_volume; },
            [](const E::NotAFolder&) -> wire::Reason { return Code::not_a_folder; },
            [](const E::FolderExists&) -> wire::Reason { return Code::folder_exists; },
            [](const E::NoProject&) -> wire::Reason { return Code::no_project; },
            [](const E::LockFileUnsafe&) -> wire::Reason { return Code::lock_file_unsafe; },
            [](const E::LockLost&) -> wire::Reason { return Code::lock_lost; },
            [](const E::OpenElsewhere& e) -> wire::Reason { return wire::reason::OpenElsewhere{e.pid.value_or(0)}; },
            [](const E::Unreadable& e) { return unreadable(e.refusal, e.file); },
            [](const E::Unwritable& e) { return unwritable(e.refusal); },
            [](const E::ChangedOnDisk& e) -> wire::Reason { return wire::reason::ChangedOnDisk{wire_file(e.file)}; },
            [](const E::WrongProject&) -> wire::Reason { return Code::inconsistent; },
            [](const E::RevisionsExhausted&) -> wire::Reason { return Code::revisions_exhausted; },
            [](const E::VerifyFailed& e) -> wire::Reason { return wire::reason::VerifyFailed{wire_file(e.file)}; },
            [](const E::DestinationExists&) -> wire::Reason { return Code::destination_exists; },
            [&](const E::NotCollectable& e) { return not_collectable(e.problems, registry); },
            [&](const E::SourceChanged& e) -> wire::Reason {
                return wire::reason::SourceChanged{source_name(registry, e.source)};
            },
            [&](const E::CopyMismatch& e) -> wire::Reason {
                return wire::reason::CopyMismatch{source_name(registry, e.source)};
            },
            [](const E::Interrupted&) -> wire::Reason { return Code::stopped; },
            [](const E::Disk& e) -> wire::Reason { return wire::reason::Disk{stage_of(e.stage)}; },
        },
        error.value);
}

// Splits on '/' and remembers the last non-empty part. Empty parts from repeated or trailing
// slashes are skipped, and "." is skipped except as the first part of a relative path. Trace:
// "/music//beats/./" gives music, empty, beats, "." and empty, so the last is beats. "/" gives no
// part at all, and "/music/.." or a lone "." ends on a dot name and returns none.
std::optional<std::string_view> last_name(std::string_view path) {
    std::optional<std::string_view> last;
    bool first = true;
    bool root = !path.empty() && path.front() == '/';
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, end - pos);
        // Steps past the separator. When find fails, end is size, so pos becomes size + 1 and the
        // loop ends.
        pos = end + 1;
        if (part.empty()) continue;
        if (part == "." && !(first && !root)) continue;
        last = part;
        first = false;
    }
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return last;
}

// Invalid UTF-8 is replaced first and display_name then makes the label, so "k\xffick.wav" becomes
// k, U+FFFD, ick.wav. A name of 254 letters followed by a two-byte é would need 256 bytes, so it
// is cut to the 254 letters.
text::Label label_of(std::string_view name) {
    return reel::session::display_name(tessal_platform::utf8::lossy(name));
}

text::Label source_name(const SourceRegistry& registry, SourceId source) {
    // A copy kept under another name (a card reel in the snapshot store is
    // named by its digest) is shown by the file it was imported from.
    if (const auto kept = registry.kept_name(source)) return label_of(*kept);
    const auto place = registry.locator(source);
    // A source with no locator, such as a number the registry never issued, is named with the
    // empty label.
    if (!place) return label_of({});
    const auto name = last_name(*place);
    return name ? label_of(*name) : label_of({});
}

}  // namespace tessal_host::protocol::project::reasons
