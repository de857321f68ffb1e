/*
 * Copies a slot file from a mounted card into the snapshot store, registers the copy as a source,
 * and builds a reel from the splices of its imported revision. `read` drives the sequence. `copy`
 * yields a blob path, `resolved` makes it canonical, and `made_from_blob` imports the file, checks
 * its digest and version, binds it locally and names it before filling `Made`. A cancelled copy is
 * the only path that yields no result; every other path ends with one row and `done` set to 1.
 */
#include "host/protocol/reel/read_card_copy.hpp"

#include "host/protocol/reel/shelf.hpp"
#include "store/sources/reel.hpp"
#include "store/sources/splices.hpp"

#include <cstdlib>
#include <string>

#include <limits.h>

namespace tessal_host::protocol::reel::import::read_card_copy {

namespace {

namespace fs = std::filesystem;
using tessal_card::snapshot::editable::EditableFailure;
using tessal_store::sources::FileVerdict;
using tessal_store::sources::RegistryError;

// Unavailable and Cancelled both fall through to `unavailable`. `read` returns before a Cancelled
// failure can reach this mapping.
ImportProblem problem_of(EditableFailure failure) {
    switch (failure) {
    case EditableFailure::Changed: return ImportProblem::changed;
    case EditableFailure::Unsupported: return ImportProblem::unsupported;
    case EditableFailure::Store: return ImportProblem::copy_storage;
    case EditableFailure::Unavailable:
    case EditableFailure::Cancelled: break;
    }
    return ImportProblem::unavailable;
}

// A file the reel reader does not take for a reel is a damaged slot file.
ImportProblem problem_of_registering(const RegistryError& error) {
    // Only a File error whose verdict is NotAReel is singled out. Every other registry error,
    // including other file verdicts, goes to the shared `import::problem_of`.
    if (const auto* file = std::get_if<RegistryError::File>(&error.value))
        if (file->verdict.reason == FileVerdict::Reason::NotAReel) return ImportProblem::corrupt;
    return import::problem_of(error);
}

// When realpath fails, the path comes back unchanged, so registration still gets a path rather
// than failing here.
fs::path resolved(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// The registered copy as a reel of its own, or why not.
std::expected<Made, ImportProblem> made_from_blob(SourceRegistry& registry, const CardReel& reel,
                                                  const fs::path& blob,
                                                  const std::optional<fs::path>& sources_folder) {
    // Every copy is imported with reel and revision ids issued as 1, the shared `limits` and the
    // default channel policy.
    auto imported = tessal_store::sources::import_reel(registry, blob, limits, tessal_reel::ReelId::issued(1),
                                                       tessal_reel::RevisionId::issued(1),
                                                       tessal_store::sources::ChannelPolicy{});
    if (!imported) return std::unexpected(problem_of_registering(imported.error()));
    if (!imported->registered) return std::unexpected(ImportProblem::no_audio);
    const auto& registered = *imported->registered;
    // The copy's SHA-256 must equal the version the client observed on the card. A mismatch is
    // refused as `changed`.
    if (registered.facts.file_sha256.bytes != reel.observed.version.bytes)
        return std::unexpected(ImportProblem::changed);
    // A source the registry already knew can have a current version other than the one just
    // registered; that case is refused as `locator_changed`.
    if (registry.current_version(registered.source) != registered.version)
        return std::unexpected(ImportProblem::locator_changed);
    if (auto bound = card_audio::bind_local(registry, registered.source, blob, sources_folder); !bound)
        return std::unexpected(bound.error());
    // A source registered at the copy itself is named by the slot file, not
    // by the copy's digest.
    if (!registry.kept_name(registered.source) && registry.locator(registered.source) == blob.native())
        card_audio::keep_name(registry, registered.source, reel.observed.name);

    // Splices keep the label and spans of each imported splice, in order. `reel_name` is set only
    // when the slot file's name has a stem.
    Made made;
    for (const auto& splice : imported->revision.splices())
        made.splices.push_back(Made::Splice{splice.label, splice.spans});
    made.own_reel = true;
    if (auto stem = tessal_store::sources::splices::file_stem(fs::path(reel.observed.name)))
        made.reel_name = shelf::reel_name(*stem);
    made.source = wire::cap32(registered.source.get());
    made.already_known = registered.already_known;
    return made;
}

}  // namespace

std::optional<ReadResult> read(SourceRegistry& registry, const CardReel& reel,
                               const std::optional<fs::path>& sources_folder, std::atomic<std::uint32_t>& done,
                               const card_audio::Until& until) {
    ReadResult out;
    // The row starts as refused with `other`. Each failure branch below replaces that outcome with
    // its specific problem.
    ImportRow row{false, reel.row_name, import_outcome::Refused{ImportProblem::other}};
    auto blob = tessal_card::snapshot::editable::copy(reel.volume, reel.observed, reel.store_folder, until);
    // Cancellation returns before any row is pushed or `done` is stored.
    if (!blob && blob.error() == EditableFailure::Cancelled) return std::nullopt;
    if (!blob) {
        row.outcome = import_outcome::Refused{problem_of(blob.error())};
    } else {
        // Bound by its canonical path, so that the source reads as kept in
        // the managed store however the store's folder was named.
        auto made = made_from_blob(registry, reel, resolved(*blob), sources_folder);
        // Index 0 pairs what was made with the single row pushed below.
        if (made) out.made.emplace_back(0, std::move(*made));
        else row.outcome = import_outcome::Refused{made.error()};
    }
    out.rows.push_back(std::move(row));
    // `done` is stored only after the row is in `out`.
    done.store(1);
    return out;
}

}  // namespace tessal_host::protocol::reel::import::read_card_copy
