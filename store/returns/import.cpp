/*
 * Turns a reel returned from the module into edit commands for the open reel. prepare_gesture
 * reads the returned reel's facts and refuses damaged or empty reels. It builds the known reel's
 * splice list, taking labels from the session when the open revision still matches that reel and
 * from the file's own names otherwise. Returned splices are reattached to known ones so they can
 * borrow names. Unless the revision already is the return, the file is imported into the registry,
 * and remove-and-insert or append commands are produced.
 */
#include "store/returns/import.hpp"

#include "store/returns/reel.hpp"
#include "store/sources/io.hpp"
#include "store/sources/reel.hpp"
#include "reel/compile.hpp"

#include <algorithm>
#include <limits>

namespace tessal_store::returns::import {

namespace {

using reel::ReelFacts;
using tessal_reel::edit::EditCommand;

ReturnImportError not_a_reel() { return {error::NotAReel{}}; }

// The labels of the open reel, when its splices are the known reel's: the
// same audio splice by splice, at the same frames.
std::optional<std::vector<std::string>> session_labels(const tessal_reel::ReelRevision& revision,
                                                       const std::optional<std::vector<Sha256>>& current_audio,
                                                       const ReelFacts& known,
                                                       const tessal_reel::TargetProfile& profile) {
    // Every splice's rendered audio must equal the known reel's, in count and order. Without a
    // rendering the session cannot vouch for its labels.
    if (!current_audio || current_audio->size() != known.splices.size()) return std::nullopt;
    for (std::size_t k = 0; k < known.splices.size(); ++k)
        if ((*current_audio)[k] != known.splices[k].sha256) return std::nullopt;
    // Compiles the revision to learn where each splice lands in frames. Labels are used only when
    // every compiled splice's bounds match the known reel's exactly.
    auto plan = tessal_reel::compile::compile(revision, profile);
    if (!plan) return std::nullopt;
    const auto& compiled = (*plan)->splices();
    if (compiled.size() != known.splices.size()) return std::nullopt;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < compiled.size(); ++k) {
        const auto& splice = compiled[k];
        // The end saturates at the largest value instead of wrapping, so a huge start plus frames
        // cannot match a small known end by overflow. For example, start 2^64-10 with 20 frames
        // gives the maximum, not 9.
        const std::uint64_t end = splice.frames > std::numeric_limits<std::uint64_t>::max() - splice.start
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : splice.start + splice.frames;
        if (splice.start != known.splices[k].start || end != known.splices[k].end) return std::nullopt;
        labels.push_back(splice.label.text());
    }
    return labels;
}

// The current revision already plays the stored copy at the returned reel's
// places, each splice one stretch of it.
bool already_current(const tessal_reel::ReelRevision& revision, const ReelFacts& returned,
                     const sources::FileSha256& file) {
    // Every splice must be exactly one source span of the same stored file, covering the returned
    // splice's frames. Any other shape means the revision differs from the return.
    const auto& splices = revision.splices();
    if (splices.size() != returned.splices.size()) return false;
    for (std::size_t k = 0; k < splices.size(); ++k) {
        if (splices[k].spans.size() != 1) return false;
        const auto* span = splices[k].spans.front().source();
        if (span == nullptr || span->version().hash.bytes != file.bytes || span->start() != returned.splices[k].start ||
            span->end() != returned.splices[k].end)
            return false;
    }
    return true;
}

}  // namespace

std::expected<std::vector<NamedSplice>, ReturnImportError> register_splices(const std::vector<std::string>& names,
                                                                           const tessal_reel::ReelRevision& read) {
    std::vector<NamedSplice> out;
    out.reserve(names.size());
    // Stops at the shorter of the two lists, so extra names or extra splices are dropped.
    for (std::size_t k = 0; k < names.size() && k < read.splices().size(); ++k) {
        auto label = tessal_reel::SpliceLabel::make(names[k]);
        if (!label) return std::unexpected(ReturnImportError{error::Label{label.error().debug()}});
        out.push_back({std::move(*label), read.splices()[k].spans});
    }
    return out;
}

std::expected<ImportOutcome, ReturnImportError> prepare_gesture(
    sources::SourceRegistry& registry, const tessal_reel::ReelRevision& revision,
    const std::optional<std::vector<Sha256>>& current_audio, const std::filesystem::path& returned_path,
    const std::optional<std::filesystem::path>& known_path, How how, const tessal_reel::TargetProfile& profile,
    sources::compat::ModuleFormat module) {
    auto returned = known::reel_facts(returned_path);
    if (!returned) return std::unexpected(returned.error());

    // Damage is checked before emptiness, so a reel cut to its header reports Damaged, not Empty.
    if (auto damage = reel::damage_of(*returned))
        return std::unexpected(ReturnImportError{error::Damaged{*damage == reel::Damage::CueInAudio}});
    if (returned->frames == 0) return std::unexpected(ReturnImportError{error::Empty{}});

    known::Known known;
    if (known_path) {
        auto facts = known::reel_facts(*known_path);
        if (!facts) return std::unexpected(facts.error());
        std::vector<std::string> labels;
        // Session labels are used when the open revision still sounds like the known reel.
        // Otherwise the names stored in the known file are used.
        if (auto own = session_labels(revision, current_audio, *facts, profile)) {
            labels = std::move(*own);
            known.from_session = true;
        } else {
            labels = facts->names();
        }
        // Pairs each label with its splice's frames and digest, up to the shorter of the two
        // lists.
        for (std::size_t k = 0; k < labels.size() && k < facts->splices.size(); ++k) {
            const auto& splice = facts->splices[k];
            known.splices.push_back({labels[k], splice.start, splice.end, splice.sha256});
        }
        known.facts = std::move(*facts);
        known.path = *known_path;
    }

    // Matches each returned splice to the known reel's splices, and its error ends the import.
    auto reattached = known.reattach(*returned);
    if (!reattached) return std::unexpected(reattached.error());
    std::vector<std::string> names;
    names.reserve(returned->splices.size());
    std::uint64_t named = 0;
    for (std::size_t k = 0; k < returned->splices.size(); ++k) {
        const auto& own = returned->splices[k].label;
        std::string name;
        // A returned splice's own non-empty label wins. Otherwise it borrows the label of the
        // known splice it reattached to, when that index is in range, and else the name stays
        // empty.
        if (own && !own->empty()) name = *own;
        else if (auto lender = names::lends_name((*reattached)[k]); lender && *lender < known.splices.size())
            name = known.splices[*lender].label;
        if (!name.empty()) ++named;
        names.push_back(std::move(name));
    }

    auto file = sources::io::identify(returned_path);
    if (!file) return std::unexpected(ReturnImportError{error::Unreadable{{sources::RegistryError::File{file.error()}}}});

    // Only a revision import checks whether the reel already is the return, so adding a source
    // always imports.
    if (how == How::revision && already_current(revision, *returned, *file)) {
        const auto* span = revision.splices().front().spans.front().source();
        const auto* record = registry.record(span->version().id);
        // A span whose version the registry does not hold ends the import as NotAReel.
        if (record == nullptr) return std::unexpected(not_a_reel());
        return ImportOutcome{{}, std::move(*reattached), record->source, record->version, named, ImportKind::already_current};
    }

    auto imported = sources::import_reel(registry, returned_path, module, revision.reel(),
                                         tessal_reel::RevisionId::issued(1), sources::ChannelPolicy{});
    if (!imported) return std::unexpected(ReturnImportError{error::Unreadable{imported.error()}});
    if (!imported->registered) return std::unexpected(ReturnImportError{error::Empty{}});
    // The imported file must split into as many splices as the names built from the facts.
    // Otherwise the two reads disagree.
    if (imported->revision.splices().size() != names.size()) return std::unexpected(not_a_reel());

    auto splices = register_splices(names, imported->revision);
    if (!splices) return std::unexpected(splices.error());

    ImportOutcome outcome{{}, std::move(*reattached), imported->registered->source, imported->registered->version,
                          named, how == How::revision ? ImportKind::revision : ImportKind::added};
    // A revision removes every current splice and then inserts from position 0. An add inserts
    // after the last existing splice, so 2 returned splices added to 3 are inserted at 3 and 4.
    std::uint64_t index = 0;
    if (how == How::revision) {
        for (const auto& splice : revision.splices()) outcome.commands.push_back(EditCommand::Remove{splice.id});
    } else {
        index = revision.splices().size();
    }
    for (auto& splice : *splices)
        outcome.commands.push_back(EditCommand::Insert{index++, std::move(splice.label), std::move(splice.spans)});
    return outcome;
}

}  // namespace tessal_store::returns::import
