// The step machine: the precondition, then each target through the steps its
// state allows, every card change journalled before the card changes again.
#include "card/publish/engine.hpp"

#include "card/plan/compile.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_card::publish::engine {

namespace {

namespace event = journal::record::event;
namespace state = reconcile::outcome::state;
using plan::types::Expected;
using plan::types::TargetPlan;
using tessal_platform::IoError;
using tessal_platform::IoKind;

// The copy buffer holds 1 << 20 = 1048576 bytes.
constexpr std::size_t chunk = 1 << 20;

IoError io_error_of(const medium::MediumError& error) {
    return error.code != 0 ? IoError::from_errno(error.code) : IoError{IoKind::Other, error.message};
}

Expected expected_of(const std::optional<medium::Digested>& digest) {
    // A missing file is expected as absent; a present one as its size and hash.
    if (!digest) return Expected::absent();
    return Expected::of(digest->bytes, digest->sha256);
}

// A journal failure cannot take a Stopped record either. A hook's interruption is a chosen stop
// and is left without one, which is why a stopped test run adds no record.
bool ends_without_stop(const PublishError& error) {
    return error.as<error::JournalFailed>() || error.as<error::Interrupted>();
}

// Writes all of `bytes`, going on after a short write.
std::expected<void, int> write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    // A write interrupted by a signal is retried. Any other failure returns errno, and a short
    // write goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Any other failure appends Stopped with the error's text before it is returned.
std::expected<WriteReceipt, PublishError> Run::go(TargetStates states) && {
    // The run is used up here: its root and journal close when `self` goes.
    Run self = std::move(*this);
    auto result = self.steps(states);
    if (!result && !ends_without_stop(result.error())) return std::unexpected(self.stop(std::move(result.error())));
    return result;
}

// The hook sees every point. A true answer turns that point into an Interrupted error, which ends
// the run with nothing more done.
std::expected<void, PublishError> Run::reached(Step step, std::optional<Target> target) {
    const StopPoint point{run_, step, target};
    if (hooks_->at(point)) return std::unexpected(PublishError{error::Interrupted{point}});
    return {};
}

std::expected<void, PublishError> Run::record(const journal::record::Record& record) {
    if (auto appended = journal_.append(record); !appended)
        return std::unexpected(PublishError{error::JournalFailed{appended.error()}});
    return {};
}

PublishError Run::stop(PublishError error) {
    // The journal may refuse this record too; the stop is what counts.
    (void)journal_.append(event::Stopped{run_, error.text()});
    return error;
}

PublishError Run::io(const medium::MediumError& error, Step step, std::optional<Target> target) const {
    return PublishError{error::Io{io_error_of(error), StopPoint{run_, step, target}}};
}

std::expected<WriteReceipt, PublishError> Run::steps(const TargetStates& states) {
    // The Run record, with its number and token, comes before anything is read from the card.
    if (auto r = record(event::Run{run_, token_}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::RunRecorded, {}); !r) return std::unexpected(r.error());
    if (auto r = precondition(states); !r) return std::unexpected(r.error());

    std::vector<const TargetPlan*> order;
    for (const auto& target : plan_->targets) order.push_back(&target);
    // Targets run in Target order, and stable_sort keeps the plan's order for equal ones; in the
    // tests reel 2 comes before the settings.
    std::stable_sort(order.begin(), order.end(), [](const TargetPlan* a, const TargetPlan* b) { return a->target < b->target; });

    for (const TargetPlan* target : order) {
        const auto given = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.first == target->target; });
        // A target with no state given is taken as Old and passes through every step.
        const State now = given == states.end() ? State{state::Old{}} : given->second;
        if (std::holds_alternative<state::Old>(now)) {
            auto temp = stage(*target);
            if (!temp) return std::unexpected(temp.error());
            auto there = found(target->target);
            if (!there) return std::unexpected(there.error());
            // The destination is read again after staging. If it changed meanwhile, the temporary
            // is discarded and nothing is renamed.
            if (*there != target->expected)
                return std::unexpected(changed_before_rename(Changed{target->target, target->expected, *there}, *temp));
            // The rename is exclusive exactly when the plan expected no file there.
            if (auto r = publish_from(target->target, *temp, !target->expected.present); !r) return std::unexpected(r.error());
        } else if (const auto* recoverable = std::get_if<state::Recoverable>(&now)) {
            auto there = found(target->target);
            if (!there) return std::unexpected(there.error());
            // A non-empty file blocks recovery. A missing or empty one lets the journal's
            // temporary take the name, exclusively only when nothing is there.
            if (there->present && there->present->size != 0)
                return std::unexpected(
                    changed_before_rename(Changed{target->target, Expected::absent(), *there}, std::nullopt));
            if (auto r = publish_from(target->target, recoverable->temp, !there->present); !r)
                return std::unexpected(r.error());
        } else if (!std::holds_alternative<state::New>(now)) {
            Reconciliation alone;
            alone.targets = {{target->target, now}};
            alone.outcome = reconcile::outcome::Outcome::AttentionNeeded;
            return std::unexpected(PublishError{error::CannotContinue{std::move(alone)}});
        }
        // Every target is read back, including one that was already new before this run.
        if (auto r = read_back(*target); !r) return std::unexpected(r.error());
    }

    if (auto r = record(event::Written{run_}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::WrittenRecorded, {}); !r) return std::unexpected(r.error());
    return std::move(receipt_);
}

std::expected<void, PublishError> Run::precondition(const TargetStates& states) {
    std::vector<Changed> changed;
    std::vector<UntouchedChange> untouched;
    auto digest_of = [&](const std::string& name, std::optional<Target> target)
        -> std::expected<std::optional<medium::Digested>, PublishError> {
        // A digest error is an Io error at the precondition step.
        auto digest = root_.digest(name);
        if (!digest) return std::unexpected(io(digest.error(), Step::PreconditionRecorded, target));
        return std::move(*digest);
    };

    // Each planned target's file must match what its state requires: the plan's expected file for
    // Old, the new file for New, and nothing for Recoverable.
    for (const auto& [target, now] : states) {
        const auto planned = std::find_if(plan_->targets.begin(), plan_->targets.end(),
                                          [&](const TargetPlan& t) { return t.target == target; });
        if (planned == plan_->targets.end()) continue;
        auto digest = digest_of(target.file_name(), target);
        if (!digest) return std::unexpected(digest.error());
        const Expected there = expected_of(*digest);
        Expected required = planned->expected;
        if (std::holds_alternative<state::New>(now)) {
            required = Expected::of(planned->new_file.size, planned->new_file.sha256);
        } else if (std::holds_alternative<state::Recoverable>(now)) {
            // Nothing there, or the empty file an interrupted rename can leave.
            if (!there.present || there.present->size == 0) continue;
            required = Expected::absent();
        }
        if (there != required) changed.push_back({target, required, there});
    }

    const auto untouched_targets = plan_->untouched_targets();
    // A file left out of the plan that is now missing or hashes differently is reported as an
    // untouched change.
    for (const auto& [target, sha256] : untouched_targets) {
        auto digest = digest_of(target.file_name(), target);
        if (!digest) return std::unexpected(digest.error());
        if (!*digest)
            untouched.push_back({target.file_name(), sha256, std::nullopt});
        else if ((*digest)->sha256 != sha256)
            untouched.push_back({target.file_name(), sha256, (*digest)->sha256});
    }

    auto listed = root_.list();
    if (!listed) return std::unexpected(io(listed.error(), Step::PreconditionRecorded, std::nullopt));
    // A reel-named file that is neither planned nor among the untouched targets is reported with
    // no expected hash.
    for (const auto& file : *listed) {
        const auto slot = plan::slot::Slot::of_file_name(file.name);
        if (!slot) continue;
        const Target target = Target::reel(*slot);
        const bool planned = std::any_of(plan_->targets.begin(), plan_->targets.end(),
                                         [&](const TargetPlan& t) { return t.target == target; });
        const bool left_alone = std::any_of(untouched_targets.begin(), untouched_targets.end(),
                                            [&](const auto& u) { return u.first == target; });
        if (planned || left_alone) continue;
        auto digest = digest_of(file.name, target);
        if (!digest) return std::unexpected(digest.error());
        untouched.push_back({file.name, std::nullopt, *digest ? std::optional((*digest)->sha256) : std::nullopt});
    }

    const bool differs = !changed.empty() || !untouched.empty();
    // The Precondition record and the hook come before the refusal, so the journal holds what was
    // found even when the card changed.
    if (auto r = record(event::Precondition{run_, changed, untouched}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::PreconditionRecorded, {}); !r) return std::unexpected(r.error());
    if (differs) return std::unexpected(PublishError{error::CardChanged{std::move(changed), std::move(untouched)}});
    return {};
}

std::expected<std::string, PublishError> Run::stage(const TargetPlan& target) {
    const Target t = target.target;
    // The name is taken from the target and the run's token, so every run names its temporaries
    // anew.
    std::string temp = temp_name(t, token_);
    // Staging is journalled before the file is created: a stop here leaves a name owned in the
    // journal but no file.
    if (auto r = record(event::Staging{run_, t, temp}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::StagingRecorded, t); !r) return std::unexpected(r.error());

    auto file = root_.create(temp);
    if (!file) {
        // A name already taken is journalled as NameTaken, and whatever holds it is left in place.
        if (file.error().code == EEXIST) {
            // Whatever holds the name is not this run's: it is left as it is.
            if (auto r = record(event::NameTaken{run_, t, temp}); !r) return std::unexpected(r.error());
            return std::unexpected(PublishError{error::TempNameTaken{t, temp}});
        }
        return std::unexpected(io(file.error(), Step::TempWritten, t));
    }
    // The copy returns the size and hash of the bytes actually written.
    auto copied = copy_into(file->get(), target);
    if (!copied) return std::unexpected(copied.error());
    if (auto r = reached(Step::TempWritten, t); !r) return std::unexpected(r.error());
    if (auto flushed = medium::full_fsync(file->get()); !flushed)
        return std::unexpected(io(flushed.error(), Step::TempFlushed, t));
    if (auto r = reached(Step::TempFlushed, t); !r) return std::unexpected(r.error());
    // The temporary is flushed to the medium and closed before its size and hash are checked.
    file->reset();

    const auto& [size, sha256] = *copied;
    // Bytes that differ from the plan's size or hash are removed through discard, so the temporary
    // never reaches a rename.
    if (size != target.new_file.size || sha256 != target.new_file.sha256) {
        if (auto discarded = discard(t, temp); !discarded) return std::unexpected(discarded.error());
        return std::unexpected(PublishError{error::SourceDiffers{t}});
    }
    if (auto r = record(event::Staged{run_, t, temp, size, sha256}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::StagedRecorded, t); !r) return std::unexpected(r.error());

    // The temporary's sidecar is removed once the temporary is journalled as staged; the Cleaned
    // record says whether one was there.
    const std::string sidecar = "._" + temp;
    auto removed = root_.unlink(sidecar);
    if (!removed) return std::unexpected(io(removed.error(), Step::SidecarRemoved, t));
    if (*removed) receipt_.sidecars_removed.push_back(sidecar);
    if (auto r = reached(Step::SidecarRemoved, t); !r) return std::unexpected(r.error());
    if (auto flushed = root_.flush(); !flushed) return std::unexpected(io(flushed.error(), Step::CleanFlushed, t));
    if (auto r = reached(Step::CleanFlushed, t); !r) return std::unexpected(r.error());
    if (auto r = record(event::Cleaned{run_, t, temp, *removed}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::CleanedRecorded, t); !r) return std::unexpected(r.error());
    return temp;
}

std::expected<std::pair<std::uint64_t, Sha256>, PublishError> Run::copy_into(int file, const TargetPlan& target) {
    const Target t = target.target;
    auto failed = [&](int err) { return PublishError{error::Io{IoError::from_errno(err), StopPoint{run_, Step::TempWritten, t}}}; };
    tessal_store::snapshots::Hasher hasher;
    std::uint64_t count = 0;
    // Settings come as hex in the plan and are decoded and written in one go. Hex that does not
    // decode is InvalidData, with nothing written.
    if (const auto* bytes = std::get_if<plan::types::content::Bytes>(&target.new_file.content)) {
        const auto decoded = plan::compile::from_hex(bytes->hex);
        if (!decoded)
            return std::unexpected(PublishError{error::Io{IoError{IoKind::InvalidData, "the plan's settings bytes are not hex"},
                                                          StopPoint{run_, Step::TempWritten, t}}});
        const auto* data = reinterpret_cast<const std::uint8_t*>(decoded->data());
        if (auto written = write_all(file, data, decoded->size()); !written) return std::unexpected(failed(written.error()));
        hasher.update(std::span<const std::uint8_t>(data, decoded->size()));
        count = decoded->size();
        return std::pair{count, std::move(hasher).finish()};
    }
    const auto& path = std::get<plan::types::content::File>(target.new_file.content).path;
    auto source = tessal_platform::open_file(path, O_RDONLY);
    if (!source) return std::unexpected(failed(source.error().code));
    auto buffer = std::make_unique<std::uint8_t[]>(chunk);
    // A file source is streamed in 1 MiB chunks: 1048581 bytes are read as 1048576, then 5, then
    // 0, which ends the loop. Each chunk is written and hashed in the same order.
    for (;;) {
        const ssize_t n = ::read(source->get(), buffer.get(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failed(errno));
        }
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (auto written = write_all(file, buffer.get(), size); !written) return std::unexpected(failed(written.error()));
        hasher.update(std::span<const std::uint8_t>(buffer.get(), size));
        count += size;
    }
    return std::pair{count, std::move(hasher).finish()};
}

std::expected<void, PublishError> Run::discard(Target target, const std::string& temp) {
    // Removing comes first and Removed last, after the flush. Removed carries the sidecar's unlink
    // result.
    if (auto r = record(event::Removing{temp}); !r) return std::unexpected(r.error());
    auto removed = root_.unlink(temp);
    if (!removed) return std::unexpected(io(removed.error(), Step::TempWritten, target));
    auto sidecar = root_.unlink("._" + temp);
    if (!sidecar) return std::unexpected(io(sidecar.error(), Step::TempWritten, target));
    if (auto flushed = root_.flush(); !flushed) return std::unexpected(io(flushed.error(), Step::TempWritten, target));
    return record(event::Removed{temp, *sidecar});
}

std::expected<Expected, PublishError> Run::found(Target target) {
    auto digest = root_.digest(target.file_name());
    // A read error here is reported at the PublishingRecorded step.
    if (!digest) return std::unexpected(io(digest.error(), Step::PublishingRecorded, target));
    return expected_of(*digest);
}

PublishError Run::changed_before_rename(Changed changed, const std::optional<std::string>& temp) {
    // The change is journalled as a one-item precondition, then the temporary is discarded. A
    // journal or discard failure is returned in place of CardChanged.
    if (auto r = record(event::Precondition{run_, {changed}, {}}); !r) return r.error();
    if (temp) {
        if (auto discarded = discard(changed.target, *temp); !discarded) return discarded.error();
    }
    return PublishError{error::CardChanged{{std::move(changed)}, {}}};
}

std::expected<void, PublishError> Run::publish_from(Target target, const std::string& temp, bool exclusive) {
    const auto mode = exclusive ? journal::record::Mode::Exclusive : journal::record::Mode::Replace;
    if (auto r = record(event::Publishing{run_, target, temp, mode}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::PublishingRecorded, target); !r) return std::unexpected(r.error());
    // An exclusive rename that finds the name taken means a file appeared after the check; this is
    // reported as Appeared, not as an Io error.
    if (auto renamed = root_.rename(temp, target.file_name(), exclusive); !renamed) {
        if (exclusive && renamed.error().code == EEXIST) return std::unexpected(PublishError{error::Appeared{target}});
        return std::unexpected(io(renamed.error(), Step::Renamed, target));
    }
    if (auto r = reached(Step::Renamed, target); !r) return std::unexpected(r.error());
    // Published is journalled after the rename and before the flush; Flushed only after the flush
    // succeeds.
    if (auto r = record(event::Published{run_, target}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::PublishedRecorded, target); !r) return std::unexpected(r.error());
    if (auto flushed = root_.flush(); !flushed) return std::unexpected(io(flushed.error(), Step::RootFlushed, target));
    if (auto r = reached(Step::RootFlushed, target); !r) return std::unexpected(r.error());
    if (auto r = record(event::Flushed{run_, target}); !r) return std::unexpected(r.error());
    return reached(Step::FlushedRecorded, target);
}

std::expected<void, PublishError> Run::read_back(const TargetPlan& target) {
    const Target t = target.target;
    const std::string name = t.file_name();
    auto digest = root_.digest(name);
    if (!digest) return std::unexpected(io(digest.error(), Step::ReadBack, t));
    if (auto r = reached(Step::ReadBack, t); !r) return std::unexpected(r.error());
    const auto& back = *digest;
    // A match needs the file present with the planned size and hash. A missing file is journalled
    // with no hash.
    const bool matches = back && back->bytes == target.new_file.size && back->sha256 == target.new_file.sha256;
    const std::optional<Sha256> read = back ? std::optional(back->sha256) : std::nullopt;
    if (auto r = record(event::ReadBack{run_, t, read, matches}); !r) return std::unexpected(r.error());
    if (auto r = reached(Step::ReadBackRecorded, t); !r) return std::unexpected(r.error());
    // A mismatch is refused only after ReadBack is journalled with what was read.
    if (!matches) return std::unexpected(PublishError{error::ReadBackDiffers{t, read}});
    // A sidecar the system made beside the file is reported, never removed.
    if (auto sidecar = root_.stat("._" + name); sidecar && *sidecar) receipt_.sidecars_found.push_back("._" + name);
    // The receipt lists each target in run order with its planned hash.
    receipt_.files.emplace_back(t, target.new_file.sha256);
    return {};
}

}  // namespace tessal_card::publish::engine
