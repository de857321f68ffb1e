/*
 * Runs a card-set export as a background job and reports its progress and outcome. start_export
 * checks the request in turn: current revision, card facts, plan, destination folder and card
 * activity. It then hands an Order to the job registry, whose worker calls exporting::run. run
 * names the folder from the set name and revision, builds the slot jobs and an export key with
 * prepare, and calls export_folder, retrying with numbered names while the destination exists.
 * progress and cancel look the job up in the registry by its number.
 */
#include "host/protocol/cardset/exporting.hpp"

#include "host/protocol/cardset/domain.hpp"
#include "host/protocol/cardset/planning.hpp"
#include "host/protocol/cardset/state.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "reel/overload.hpp"
#include "render/export/folder.hpp"
#include "render/file_sources.hpp"
#include "render/profile.hpp"
#include "store/volumes.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessal_host::protocol::cardset {

namespace exporting {

namespace ex = wire::export_;
namespace re = tessal_render::error::render_error;
namespace ee = tessal_render::export_::export_error;
namespace rs = tessal_render::export_::settings;
using tessal_reel::Overload;
using wire::Code;
using wire::Reason;

namespace {

// Folder names are tried from the plain leaf up to the one ending in " 99", after which the export
// gives up.
constexpr unsigned last_attempt = 99;

// Keeps spaces, hyphens, underscores, alphabetic characters, and decimal, letter or other numbers.
// leaf_name turns everything else in a set name into an underscore.
bool kept(UChar32 c) {
    if (c == ' ' || c == '-' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

ex::Exported refused(Code code, std::string_view detail) { return Reason::with(code, detail); }

std::uint8_t slot_number(tessal_morphagene::slot::Slot slot) { return slot.number(); }

// The folder reported is the leaf name chosen for the successful attempt, not the full path. Byte
// counts are narrowed with hold32.
ex::Exported published(const tessal_render::export_::ExportReceipt& receipt, const std::string& folder) {
    ex::Published out;
    out.folder = folder;
    for (const auto& file : receipt.files)
        out.files.push_back(
            {slot_number(file.slot), text::Detail::lossy(file.name), state::hold32(file.bytes), file.sha256});
    // Each settings case in the receipt maps to its wire form, and only Applied carries a size and
    // a hash.
    out.settings = std::visit(Overload{
                                  [](const rs::NoProfile&) -> ex::SettingsExported {
                                      return ex::settings_exported::NoProfile{};
                                  },
                                  [](const rs::NotApplied&) -> ex::SettingsExported {
                                      return ex::settings_exported::NotApplied{};
                                  },
                                  [](const rs::Applied& a) -> ex::SettingsExported {
                                      return ex::settings_exported::Patched{state::hold32(a.bytes), a.sha256};
                                  },
                              },
                              receipt.settings);
    out.parent_synced = receipt.parent_synced;
    out.already_published = receipt.already_published;
    return out;
}

// Every version of every source of the project, read from its file.
std::unique_ptr<tessal_render::file_sources::FileSources> sources_of(const tessal_store::projects::Project& project) {
    // Every version hash is mapped to its source's locator, so a render can find the file for any
    // version.
    auto sources = std::make_unique<tessal_render::file_sources::FileSources>();
    for (const auto& source : project.sources().records().sources)
        for (const auto& version : source.versions) sources->insert(version.version.hash, source.locator);
    return sources;
}

struct Prepared {
    std::vector<tessal_render::export_::SlotJob> jobs;
    std::string key;  // the export key
};

// The slot jobs and the export key, or why the job ends.
std::expected<Prepared, ex::Exported> prepare(const Order& order) {
    Prepared out;
    std::string key_text;
    for (const auto& a : order.set.revision().assignments()) {
        const auto* reel = order.project.reel(a.reel);
        // An assignment whose reel is no longer in the project stops the export.
        if (reel == nullptr) return std::unexpected(Reason::plain(Code::unknown_reel));
        const auto line = std::to_string(a.slot.number()) + ":" + std::to_string(a.reel.get()) + ":" +
                          std::to_string(reel->revision().revision().get()) + ":";
        if (reel->revision().splices().empty()) {
            key_text += line + "empty\n";
            // An empty reel still gets a slot job, with neither a plan nor sources.
            out.jobs.push_back(tessal_render::export_::SlotJob{a.slot, nullptr, nullptr});
            continue;
        }
        // Compiles for the MG204 target. A failure ends the job with the compiler's own text.
        auto plan = tessal_reel::compile::compile(reel->revision(), tessal_render::profile::mg204_target());
        if (!plan) return std::unexpected(refused(Code::export_failed, plan.error().text()));
        key_text += line + hex((*plan)->audio_digest()) + "\n";
        // Each compiled slot gets its own source table, built from every source of the project.
        out.jobs.push_back(tessal_render::export_::SlotJob{a.slot, *plan, sources_of(order.project)});
    }
    key_text += "base:none\n";
    out.key = tessal_platform::sha256_hex(key_text);
    return out;
}

}  // namespace

std::string hex(const std::array<std::uint8_t, 32>& digest) { return tessal_platform::to_hex(digest); }

// Decodes the name as UTF-8 and copies each kept character as its original bytes, while each
// ill-formed sequence or dropped character becomes one '_'. Spaces are then trimmed from both
// ends, an empty result becomes "Card set", and " r" plus the revision is appended. Example: "
// Drums/Loops " at revision 3 gives "Drums_Loops r3".
std::string leaf_name(std::string_view set_name, std::uint64_t revision) {
    std::string name;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(set_name.data());
    const auto length = static_cast<std::int32_t>(set_name.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the sequence and sets c negative when the sequence is ill-formed.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && kept(c))
            name.append(set_name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            name += '_';
    }
    const auto first = name.find_first_not_of(' ');
    // find_first_not_of returns npos only when every character is a space, so an all-space name
    // trims to empty.
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.empty()) name = "Card set";
    return name + " r" + std::to_string(revision);
}

std::expected<void, tessal_platform::IoError> ProgressSteps::reached(const tessal_render::export_::Step& step,
                                                                     const std::filesystem::path&) {
    // Only Rendered steps move the counter forward, and reporting a step never fails.
    if (step.kind() == tessal_render::export_::Step::Kind::Rendered) counter_.add(1);
    return {};
}

ex::Exported panicked() { return refused(Code::export_failed, "The export stopped unexpectedly."); }

protocol::jobs::WorkEnd<ex::Exported> run(Order& order, protocol::jobs::Counter& counter,
                                          const std::atomic<bool>& cancel) {
    // The registry keeps its flag alive while the work runs; the export only reads it.
    const auto token = tessal_render::output::CancelToken::over(const_cast<std::atomic<bool>&>(cancel));
    const auto& revision = order.set.revision();
    const std::string leaf = leaf_name(order.set.name().text(), revision.revision().get());
    // The identity starts with the set id, revision text and revision digest; the export key from
    // prepare is appended on each attempt.
    const std::string identity_head =
        order.set.id().to_hex() + ":" + revision.revision().text() + ":" + hex(revision.digest()) + ":";
    // A set with a settings profile exports as NotApplied, and a set without one exports as
    // NoProfile.
    const tessal_render::export_::ExportSettings settings =
        revision.settings() ? tessal_render::export_::ExportSettings{rs::NotApplied{}}
                            : tessal_render::export_::ExportSettings{rs::NoProfile{}};
    for (unsigned attempt = 1; attempt <= last_attempt; ++attempt) {
        // prepare runs again on each attempt because the previous attempt moved its slot jobs into
        // export_folder.
        auto prepared = prepare(order);
        if (!prepared) return prepared.error();
        // Attempt 1 uses the leaf itself, and later attempts add their number: "Drums r3", then
        // "Drums r3 2", then "Drums r3 3".
        const std::string name = attempt == 1 ? leaf : leaf + " " + std::to_string(attempt);
        ProgressSteps steps(counter);
        auto receipt = tessal_render::export_::folder::export_folder(
            std::move(prepared->jobs), settings, order.folder / name, identity_head + prepared->key, token, steps);
        if (receipt) return published(*receipt, name);
        const auto& error = receipt.error();
        if (const auto* destination = error.as<ee::Destination>()) {
            // An existing folder only moves on to the next name. Any other destination error falls
            // through to the checks below.
            if (destination->error.is<re::DestinationExists>()) continue;
            if (destination->error.is<re::OutsideDataVolume>())
                return refused(Code::destination, "Exports go on this Mac's own disk, never on a card or another volume.");
        }
        // A cancellation reported by the export, or a flag raised during a failed attempt, ends as
        // cancelled rather than as a failure.
        if (error.is<ee::Cancelled>() || cancel.load()) return protocol::jobs::Cancelled{};
        return refused(Code::export_failed, error.text());
    }
    // Reached when all 99 names were already taken.
    return refused(Code::destination, too_many);
}

}  // namespace exporting

wire::export_::ExportStarted start_export(world::Context& context, const op::Export& request) {
    using wire::Code;
    using wire::Reason;
    auto found = find(context, request.set, request.revision);
    if (!found) return found.error();
    // The card facts must parse before the plan can be checked against them.
    auto card = planning::card_facts(request.card);
    if (!card) return Reason::with(Code::invalid, planning::bad_card);
    auto& [project, set] = *found;
    // Any problem in the plan for this card blocks the export.
    if (!planning::plan_of(project.reels(), set.revision(), *card).problems.empty())
        return Reason::plain(Code::plan_blocked);
    if (!request.destination) return Reason::with(Code::destination, "No export folder is given to Tessal.");
    const std::string& folder = request.destination->str();
    // The folder must be an absolute path that does not reach the volumes area, which is where
    // cards are mounted.
    if (folder.empty() || folder.front() != '/' || tessal_store::volumes::path_reaches_volumes(folder))
        return Reason::with(Code::destination, "The export folder is a card, which Tessal does not write.");

    std::vector<std::string> paths;
    for (const auto& source : project.sources().records().sources) paths.push_back(source.locator);
    // for_sources decides from the project's source paths whether the export may run. Busy refuses
    // it, and a Lease moves into the order, which the job's closure then owns.
    auto act = context.exports.acts->for_sources(paths);
    if (std::holds_alternative<card::act::Busy>(act)) return Reason::plain(Code::card_busy);

    // The number of assigned slots becomes the job's total for progress reporting.
    const auto reels = state::hold16(set.revision().assignments().size());
    exporting::Order order{std::move(project), std::move(set), folder, std::nullopt};
    if (auto* lease = std::get_if<card::act::Lease>(&act)) order.lease.emplace(std::move(*lease));
    auto work = [order = std::move(order)](protocol::jobs::Counter& counter,
                                           const std::atomic<bool>& cancel) mutable {
        return exporting::run(order, counter, cancel);
    };
    // panicked() is handed to the registry as the outcome for a worker that stops unexpectedly.
    auto started = context.exports.registry.start(reels, std::move(work), exporting::panicked());
    if (!started) {
        // A busy registry has its own code, and any other start refusal is reported as a generic
        // failure.
        if (started.error() == protocol::jobs::StartRefusal::Busy) return Reason::plain(Code::busy);
        return Reason::with(Code::export_failed, "The export could not be started.");
    }
    return wire::export_::Started{*started, reels};
}

wire::export_::ExportProgress progress(world::Context& context, std::uint32_t job) {
    using tessal_reel::Overload;
    namespace pr = wire::export_::progress;
    const auto found = context.exports.registry.status(job);
    // A job number the registry does not know reports Unknown.
    if (!found) return pr::Unknown{};
    return std::visit(Overload{
                          [](const protocol::jobs::Running& r) -> wire::export_::ExportProgress {
                              return pr::Working{state::hold16(r.done), state::hold16(r.total)};
                          },
                          [](const protocol::jobs::Finished<wire::export_::Exported>& f)
                              -> wire::export_::ExportProgress { return pr::Done{f.outcome}; },
                          [](const protocol::jobs::Cancelled&) -> wire::export_::ExportProgress {
                              return pr::Cancelled{};
                          },
                      },
                      *found);
}

// Returns whatever the registry answers for that job number.
bool cancel(world::Context& context, std::uint32_t job) { return context.exports.registry.cancel(job); }

}  // namespace tessal_host::protocol::cardset
