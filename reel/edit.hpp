#pragma once
// Edit commands, what one command does to a list of splices, and the edit log
// that owns a reel's revisions and issues splice and revision identifiers from
// watermarks that only grow.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "reel/error.hpp"
#include "reel/revision.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"

namespace tessal_reel::arrange {
class Arrangement;
}

namespace tessal_reel::edit {

struct SplitBoundary {
    std::uint64_t span;  // cut just before this span
    bool operator==(const SplitBoundary&) const = default;
};
struct SplitWithin {
    std::uint64_t span;
    std::uint64_t offset;  // frames into the span
    bool operator==(const SplitWithin&) const = default;
};
using SplitPoint = std::variant<SplitBoundary, SplitWithin>;

// Start and End move a source span's first or one-past-last source frame;
// Length sets the frames of a silence span.
enum class TrimEdge : std::uint8_t { Start, End, Length };
// The splice's first span (its fade-in) or its last span (its fade-out).
enum class SpliceEdge : std::uint8_t { Start, End };

namespace command {
struct Insert {
    std::uint64_t index;
    SpliceLabel label;
    std::vector<Span> spans;
    bool operator==(const Insert&) const = default;
};
struct Remove {
    SpliceId splice;
    bool operator==(const Remove&) const = default;
};
struct Move {
    SpliceId splice;
    std::uint64_t to;
    bool operator==(const Move&) const = default;
};
struct Duplicate {
    SpliceId splice;
    bool operator==(const Duplicate&) const = default;
};
struct Split {
    SpliceId splice;
    SpliceLabel label;  // the new right-hand part's
    SplitPoint at;
    bool operator==(const Split&) const = default;
};
struct RemoveBoundary {
    SpliceId splice;
    bool operator==(const RemoveBoundary&) const = default;
};
struct Rename {
    SpliceId splice;
    SpliceLabel label;
    bool operator==(const Rename&) const = default;
};
struct Trim {
    SpliceId splice;
    std::uint64_t span;
    TrimEdge edge;
    std::uint64_t to;
    bool operator==(const Trim&) const = default;
};
struct Gain {
    SpliceId splice;
    std::int32_t hundredths_db;
    bool operator==(const Gain&) const = default;
};
struct Fade {
    SpliceId splice;
    SpliceEdge edge;
    std::optional<span::Fade> fade;  // absent clears the edge's fade
    bool operator==(const Fade&) const = default;
};
}  // namespace command

struct EditCommand
    : error::OneOf<EditCommand, command::Insert, command::Remove, command::Move, command::Duplicate, command::Split,
                   command::RemoveBoundary, command::Rename, command::Trim, command::Gain, command::Fade> {
    using OneOf::OneOf;
    using Insert = command::Insert;
    using Remove = command::Remove;
    using Move = command::Move;
    using Duplicate = command::Duplicate;
    using Split = command::Split;
    using RemoveBoundary = command::RemoveBoundary;
    using Rename = command::Rename;
    using Trim = command::Trim;
    using Gain = command::Gain;
    using Fade = command::Fade;

    // An `Insert` of one silence span; refuses 0 frames with `EmptySilence`.
    static std::expected<EditCommand, ModelError> insert_silence(std::uint64_t index, SpliceLabel label,
                                                                 std::uint64_t frames);
    // Whether applying it makes a new splice.
    bool creates_splice() const { return is<Insert>() || is<Duplicate>() || is<Split>(); }
};

// Applies one command to a working list of splices, in place; a new splice
// takes `next_splice`. Returns the identifier of the splice it created, if
// any. On a refusal the list may be half changed: callers work on copies.
std::expected<std::optional<SpliceId>, EditRefusal> apply_command(std::vector<Splice>& list,
                                                                  const EditCommand& command, SpliceId next_splice);

struct Entry {
    EditCommand command;
    RevisionId revision;             // the revision that applying it made
    std::optional<SpliceId> created;  // Insert, Duplicate, Split
    bool operator==(const Entry&) const = default;
};

class EditLog {
public:
    // A reel without stored watermarks: next_splice one past its largest
    // splice identifier (1 without splices), next_revision one past its own.
    // Refuses `IdsExhausted` when either would pass the 64-bit maximum.
    static std::expected<EditLog, EditRefusal> make(ReelRevision revision);
    // A reel resumed from storage. Refuses `WatermarkReissue` when a watermark
    // is at or below an identifier in use.
    static std::expected<EditLog, EditRefusal> with_watermarks(ReelRevision revision, std::uint64_t next_splice,
                                                                std::uint64_t next_revision);

    const ReelRevision& base() const { return base_; }
    const std::deque<Entry>& entries() const { return entries_; }
    const ReelRevision& current() const { return current_; }
    // 0: no identifier left.
    std::uint64_t next_splice() const { return next_splice_; }
    std::uint64_t next_revision() const { return next_revision_; }

private:
    friend class arrange::Arrangement;
    EditLog(ReelRevision revision, std::uint64_t next_splice, std::uint64_t next_revision)
        : base_(revision), current_(std::move(revision)), next_splice_(next_splice), next_revision_(next_revision) {}

    ReelRevision base_;
    std::deque<Entry> entries_;
    ReelRevision current_;
    std::uint64_t next_splice_;
    std::uint64_t next_revision_;
};

}  // namespace tessal_reel::edit

namespace tessal_reel {
using edit::EditCommand;
using edit::EditLog;
using edit::Entry;
}  // namespace tessal_reel
