#pragma once
// The read phase of a return import: a reel that came home from the module
// turned into edits of the open reel. The returned reel is read from its
// stored copy, refused when the module damaged or emptied it, its splices
// take their names back from the known reel, the file is registered as a
// source, and the edits are compiled: every splice replaced by the returned
// ones (a new revision), or the returned splices added after the reel's own.
// Runs off the session's lock, on copies of the revision and the registry.
#include "store/returns/known.hpp"
#include "store/returns/names.hpp"
#include "store/sources/registry.hpp"
#include "store/snapshots/digest.hpp"
#include "reel/edit.hpp"
#include "reel/profile.hpp"
#include "reel/revision.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessal_store::returns::import {

using snapshots::Sha256;

namespace error {
// The module damaged the reel: cut to its header (false) or its audio begins
// with a copy of its markers (true).
struct Damaged {
    bool markers_in_audio;
    bool operator==(const Damaged&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
// A reel file cannot be read as one, or the pieces of the import disagree.
struct NotAReel {
    bool operator==(const NotAReel&) const = default;
};
// The stored copy cannot be identified or registered as a source.
struct Unreadable {
    sources::RegistryError error;
    bool operator==(const Unreadable&) const = default;
};
// A name is no valid splice label; the model's error in its debug form.
struct Label {
    std::string debug;
    bool operator==(const Label&) const = default;
};
}  // namespace error

struct ReturnImportError {
    using Damaged = error::Damaged;
    using Empty = error::Empty;
    using NotAReel = error::NotAReel;
    using Unreadable = error::Unreadable;
    using Label = error::Label;
    std::variant<Damaged, Empty, NotAReel, Unreadable, Label> value;
    bool operator==(const ReturnImportError&) const = default;
};

// How the return joins the reel.
enum class How : std::uint8_t { revision, source };

enum class ImportKind : std::uint8_t {
    revision,         // the reel's next revision is the return
    added,            // the return's splices follow the reel's own
    already_current,  // the reel already is the return
};

struct ImportOutcome {
    std::vector<tessal_reel::edit::EditCommand> commands;  // one undo step
    std::vector<names::Reattach> reattached;                // one per returned splice
    sources::SourceId source;
    tessal_reel::SourceVersion version;
    std::uint64_t named = 0;  // returned splices that got a non-empty name
    ImportKind kind = ImportKind::revision;
};

// The limits every return import is read under.
inline constexpr sources::compat::ModuleFormat limits = sources::compat::ModuleFormat::reel();

// `current_audio`: the SHA-256 of each splice of `revision` as rendered (32-bit
// float stereo), when it could be rendered. On success `registry` holds the
// returned file as a source.
std::expected<ImportOutcome, ReturnImportError> prepare_gesture(
    sources::SourceRegistry& registry, const tessal_reel::ReelRevision& revision,
    const std::optional<std::vector<Sha256>>& current_audio, const std::filesystem::path& returned,
    const std::optional<std::filesystem::path>& known, How how, const tessal_reel::TargetProfile& profile,
    sources::compat::ModuleFormat module = limits);

struct NamedSplice {
    tessal_reel::SpliceLabel label;
    std::vector<tessal_reel::Span> spans;
};

// Each name with the span list of the splice at the same place of the reel
// read from the file; the first name that is no valid label ends it.
std::expected<std::vector<NamedSplice>, ReturnImportError> register_splices(const std::vector<std::string>& names,
                                                                           const tessal_reel::ReelRevision& read);

}  // namespace tessal_store::returns::import
