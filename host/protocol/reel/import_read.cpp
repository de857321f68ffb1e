/*
 * Turns each prepared entry of an import-like job into one row, registering files in the registry
 * it is given and collecting what each one made. problem_of maps the source store's refusals onto
 * the published ImportProblem values, with the File case going down to the file verdict.
 * import_one registers one file through the store and repacks its splices, reel flag and name into
 * a Made. read_files walks the entries in order, sends files that lie on a card through card_audio
 * and the rest through import_one, and pairs each Made with the index of its row.
 */
#include "host/protocol/reel/import_read.hpp"

#include "host/protocol/card/act.hpp"
#include "host/protocol/reel/card_audio.hpp"
#include "host/protocol/reel/reads.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/shelf.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::import {

namespace {

using tessal_reel::Overload;
using tessal_store::sources::FileVerdict;
using tessal_store::sources::RegistryError;

// Each verdict kind that describes a file has its own problem; Unchanged and NoSuchSource have
// none here, so they leave the switch and become other.
ImportProblem problem_of(const FileVerdict& verdict) {
    switch (verdict.kind) {
    case FileVerdict::Kind::Unreadable: return ImportProblem::unavailable;
    case FileVerdict::Kind::Changed: return ImportProblem::changed;
    case FileVerdict::Kind::Damaged: return ImportProblem::corrupt;
    case FileVerdict::Kind::Unsupported:
        // An unsupported file is reported as compressed when the verdict says so, so the client
        // can tell the two apart.
        return verdict.compressed() ? ImportProblem::compressed : ImportProblem::unsupported;
    case FileVerdict::Kind::Unchanged:
    case FileVerdict::Kind::NoSuchSource: break;
    }
    return ImportProblem::other;
}

}  // namespace

// File errors are judged by their verdict. Any alternative without a lambda of its own, now or
// added later, falls to the generic lambda and becomes other.
ImportProblem problem_of(const RegistryError& error) {
    return std::visit(Overload{
                          [](const RegistryError::File& e) { return problem_of(e.verdict); },
                          [](const RegistryError::NoFrames&) { return ImportProblem::no_audio; },
                          [](const RegistryError::ChannelMapping&) { return ImportProblem::needs_channel_pair; },
                          [](const RegistryError::PlaceHeld&) { return ImportProblem::locator_changed; },
                          [](const auto&) { return ImportProblem::other; },
                      },
                      error.value);
}

ImportProblem problem_of(const tessal_store::sources::ImportError& error) {
    using E = tessal_store::sources::ImportError;
    // Registry errors are sent on to the RegistryError overload above, so both levels of the store
    // map a failure the same way.
    return std::visit(Overload{
                          [](const E::Registry& e) { return problem_of(e.error); },
                          [](const E::NoFrames&) { return ImportProblem::no_audio; },
                          [](const E::Model&) { return ImportProblem::other; },
                      },
                      error.value);
}

// The name is the last path component as lossy text, made a display label, so it never fails on
// invalid UTF-8.
text::Label row_name(const std::filesystem::path& path) {
    return session::display_name(reads::lossy_text(reads::last_component(path.native())));
}

std::expected<Made, ImportProblem> import_one(SourceRegistry& registry, const std::filesystem::path& path) {
    // Every file is held to the same `limits` from the header, and the store registers it into
    // `registry`, which is the job's copy.
    auto imported = tessal_store::sources::import_splices(registry, path, limits);
    if (!imported) return std::unexpected(problem_of(imported.error()));
    Made made;
    made.splices.reserve(imported->splices.size());
    for (auto& splice : imported->splices)
        made.splices.push_back(Made::Splice{std::move(splice.label), std::move(splice.spans)});
    made.own_reel = imported->module_reel;
    // Only a reel file gets a reel name, and only when the path has a stem. Otherwise reel_name
    // stays empty.
    if (made.own_reel)
        if (auto stem = tessal_store::sources::splices::file_stem(path))
            made.reel_name = shelf::reel_name(tessal_store::sources::label_from_name(*stem));
    // The store's source id is capped to 32 bits for the wire.
    made.source = wire::cap32(imported->source.get());
    made.already_known = imported->already_known;
    return made;
}

std::optional<ReadResult> read_files(SourceRegistry& registry, const std::vector<Prepared>& entries,
                                     std::atomic<std::uint32_t>& done, const std::atomic<bool>& cancel,
                                     const std::optional<std::filesystem::path>& sources_folder,
                                     const BeforeEntry& before_entry) {
    // The card copy polls this so it can stop in the middle of a file once cancel is raised.
    const card_audio::Until until = [&cancel] { return cancel.load(); };
    ReadResult out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A cancel seen before an entry drops the whole result, so the commit never sees part of a
        // job.
        if (cancel.load()) return std::nullopt;
        if (before_entry) before_entry(i);
        std::visit(Overload{
                       [&](const Refused& r) {
                           // An entry refused before reading passes through as a row and makes
                           // nothing.
                           out.rows.push_back(ImportRow{false, r.name, import_outcome::Refused{r.problem}});
                       },
                       [&](const std::filesystem::path& path) {
                           // The row starts as a refusal for other and is overwritten below by the
                           // real outcome.
                           ImportRow row{false, row_name(path), import_outcome::Refused{ImportProblem::other}};
                           // A file on another volume may lie on a card: then
                           // it is copied to this computer and bound there.
                           card_audio::CardRead read = card_audio::PlainRoute{};
                           // Only a path that lies on a card is offered to card_audio. PlainRoute,
                           // whether set here or returned, means the file is read in place.
                           if (card::act::lies_on_card(path.native()))
                               read = card_audio::read(registry, path, until, sources_folder);
                           if (std::holds_alternative<card_audio::PlainRoute>(read)) {
                               auto made = import_one(registry, path);
                               if (made) read = std::move(*made);
                               else read = made.error();
                           } else {
                               // A card row is marked copied only when the copy produced a Made. A
                               // card refusal leaves the flag false.
                               row.copied_from_card = std::holds_alternative<Made>(read);
                           }
                           if (auto* problem = std::get_if<ImportProblem>(&read))
                               row.outcome = import_outcome::Refused{*problem};
                           else
                               out.made.emplace_back(out.rows.size(), std::move(std::get<Made>(read)));
                           out.rows.push_back(std::move(row));
                       },
                   },
                   entries[i]);
        // `done` counts every entry, refused ones included, so it reaches entries.size() when the
        // walk is not cancelled.
        done.fetch_add(1);
    }
    return out;
}

}  // namespace tessal_host::protocol::reel::import
