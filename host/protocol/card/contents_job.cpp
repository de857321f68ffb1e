/*
 * Runs the card-contents job from start to answer. `start_job` checks that the listed volume is
 * supported, takes the card read act and, for organize, checks the named reel and the store folder
 * before handing a body to the registry. The body keeps the act's lease and calls `work`, which
 * either hashes every slot file with progress or counts one reel's splices. Both poll the cancel
 * flag through an `Until`, and `commit` then decides between the result and `Cancelled`. `status`
 * turns the registry's view of a job into a `ContentsState`, and `cancel` forwards to the
 * registry.
 */
#include "host/protocol/card/contents_job.hpp"

#include "host/protocol/card/volumes.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/returns/store.hpp"

#include <limits>

namespace tessal_host::protocol::card::contents {
namespace {

namespace editable = tessal_card::snapshot::editable;
using editable::EditableFailure;
using tessal_card::volume::probe::Volume;

// Only `Changed` becomes `changed`; every other editable failure goes to the client as
// `unavailable`.
ContentsState refused(EditableFailure failure) {
    return state::Refused{failure == EditableFailure::Changed ? ContentsProblem::changed
                                                              : ContentsProblem::unavailable};
}

// Clamps at the u32 maximum so an enormous file list reports 4294967295 instead of wrapping; a
// count of 5 stays 5.
std::uint32_t capped(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The card's slot files, each hashed once, with the card the same before and after.
ContentsState list_reels(const Volume& volume, protocol::jobs::Counter& counter, const editable::Until& until) {
    // This is the first of two volume checks, and the second follows the loop. A card altered
    // while it is hashed is refused rather than listed with versions from two different states.
    if (auto checked = editable::check_volume(volume); !checked) return refused(checked.error());
    auto root = tessal_card::inventory::Root::open(volume.mount_path);
    if (!root) return refused(EditableFailure::Unavailable);
    auto files = editable::slots(*root);
    if (!files) return refused(files.error());

    // The total and a reach of 0 are reported before any hashing, so a status asked at once shows
    // Working{0, n}.
    const std::uint32_t total = capped(files->size());
    counter.total(total);
    counter.reach(0);
    state::Listed listed;
    std::uint32_t hashed = 0;
    for (const auto& file : *files) {
        // The hash pass stops when `until` reports the cancel flag. `digest` turns that, or a read
        // failure, into an error that ends the listing as Refused. If the flag was up, `work`
        // still answers Cancelled at commit.
        auto digest = editable::digest(tessal_card::snapshot::passes::hash_pass_until(*root, file.item, until), until);
        if (!digest) return refused(digest.error());
        auto version = text::Digest::make(digest->to_hex());
        // Each reel keeps the slot number, the display name and the hex digest, appended in the
        // order `editable::slots` returned the files.
        listed.reels.push_back(CardReel{file.slot.number(), reel::session::display_name(file.item.display),
                                        std::move(*version)});
        counter.total(total);
        // Progress advances once per hashed file: with five files the reaches are 1, 2, 3, 4, 5.
        counter.reach(++hashed);
    }
    if (auto checked = editable::check_volume(volume); !checked) return refused(checked.error());
    return listed;
}

// `organize_counts` has three outcomes. Counts becomes Organize and echoes the client's reel.
// NoMap passes through. Anything else is taken as a Failure and refused by its reason.
ContentsState organize(const Volume& volume, const Organizing& organizing, const editable::Until& until) {
    auto counts = editable::organize_counts(volume, organizing.observed, organizing.store_folder, until);
    if (const auto* found = std::get_if<editable::organize::Counts>(&counts))
        return state::Organize{organizing.reel, found->splices, found->kept_splices};
    if (std::holds_alternative<editable::organize::NoMap>(counts)) return state::NoMap{};
    return refused(std::get<editable::organize::Failure>(counts).failure);
}

}  // namespace

// Built with `new` on first call and never destroyed, so the registry stays usable during static
// destruction. A function-local static initialises once even with concurrent callers.
protocol::jobs::Jobs<ContentsState>& jobs::JOBS() {
    static auto* registry = new protocol::jobs::Jobs<ContentsState>("card-contents");
    return *registry;
}

protocol::jobs::WorkEnd<ContentsState> work(const Volume& volume, const std::optional<Organizing>& organizing,
                                            protocol::jobs::Counter& counter, const std::atomic<bool>& cancel) {
    // Reads the flag each time it is asked, and it captures the flag by reference, so the flag
    // must outlive the work.
    const editable::Until until = [&cancel] { return cancel.load(); };
    // Only the listing reports progress through `counter`; organize leaves it untouched.
    ContentsState result = organizing ? organize(volume, *organizing, until) : list_reels(volume, counter, until);
    // Once committed, a cancel is refused and the result stands; a cancel
    // that came first wins over whatever was found.
    if (!counter.commit(cancel)) return protocol::jobs::Cancelled{};
    return result;
}

// Checks run in this order: an unknown or unsupported volume gives NoSuchCard, then a taken act
// gives Busy, then reel and store failures give `unavailable`. An early return after the act is
// taken drops the lease.
std::expected<ContentsStart, Refusal> start_job(std::string_view volume_key, const std::optional<CardReel>& reel) {
    auto volume = listed(volume_key);
    if (!volume || !std::holds_alternative<tessal_card::volume::classify::Supported>(volume->classification.verdict))
        return start::NoSuchCard{};
    auto lease = act::process::ACTS()->take(act::CardAct::read);
    if (!lease) return start::Busy{};

    std::optional<Organizing> organizing;
    if (reel) {
        // The reel is checked again even though it decoded. `observed` also requires slot 1 to 32
        // and that slot's own file name, so slot 33 decodes but is refused here.
        auto checked = observed(reel->slot, reel->name.str(), reel->version.str());
        if (!checked) return std::unexpected(Refusal{Unavailable{}});
        auto folder = returns::store::folder(returns::store::snapshot_store_variable);
        if (!folder) return std::unexpected(Refusal{Unavailable{}});
        organizing = Organizing{*reel, std::move(*checked), std::move(*folder)};
    }

    // The work owns the act: it ends when the work returns, before the job's
    // final state can be read, and at once when the job does not start.
    auto body = [volume = std::move(*volume), organizing = std::move(organizing), lease = std::move(*lease)](
                    protocol::jobs::Counter& counter, const std::atomic<bool>& cancel) {
        return work(volume, organizing, counter, cancel);
    };
    auto started = jobs::JOBS().start(reel ? 1 : 0, std::move(body),
                                      state::Refused{ContentsProblem::unavailable});
    if (!started) {
        // A registry Busy becomes the Busy start answer; any other start refusal becomes
        // `unavailable`.
        if (started.error() == protocol::jobs::StartRefusal::Busy) return start::Busy{};
        return std::unexpected(Refusal{Unavailable{}});
    }
    return start::Started{*started};
}

// An id the registry does not know becomes Unknown. Running becomes Working with its counts, a
// cancelled job becomes Cancelled, and otherwise the finished outcome is returned as it is.
ContentsState status(std::uint32_t job) {
    auto found = jobs::JOBS().status(job);
    if (!found) return state::Unknown{};
    if (const auto* running = std::get_if<protocol::jobs::Running>(&*found))
        return state::Working{running->done, running->total};
    if (std::holds_alternative<protocol::jobs::Cancelled>(*found)) return state::Cancelled{};
    return std::get<protocol::jobs::Finished<ContentsState>>(*found).outcome;
}

// Passes on whatever the registry answers for this id.
bool cancel(std::uint32_t job) { return jobs::JOBS().cancel(job); }

}  // namespace tessal_host::protocol::card::contents
