// The splice counts of one named card reel, read from a verified temporary
// copy in the snapshot store that is never committed.
#include "card/snapshot/editable.hpp"

#include "store/returns/reel.hpp"

#include <algorithm>
#include <limits>

namespace tessal_card::snapshot::editable {
namespace {

namespace reel_facts = tessal_store::returns::reel;

std::uint32_t capped(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

organize::Failure failed(EditableFailure failure) { return organize::Failure{failure}; }

}  // namespace

OrganizeCounts organize_counts(const Volume& chosen, const ObservedReel& reel, const std::filesystem::path& store_folder,
                               const Until& until) {
    if (auto checked = check_volume(chosen); !checked) return failed(checked.error());
    auto root = inventory::Root::open(chosen.mount_path);
    if (!root) return failed(EditableFailure::Unavailable);
    auto item = selected(*root, reel);
    if (!item) return failed(item.error());
    auto store = open_store(chosen, store_folder, reel.version);
    if (!store) return failed(EditableFailure::Store);
    // Dropped on every way out, which removes the temporary.
    auto writer = store->blobs.writer();
    if (!writer) return failed(EditableFailure::Store);
    auto staged = passes::stage_pass(*root, *item, *writer, until);
    if (!staged) return failed(EditableFailure::Store);
    auto first = digest(*staged, until);
    if (!first) return failed(first.error());
    if (*first != reel.version) return failed(EditableFailure::Changed);

    auto read = writer->inspect(reel.version, [&](int file) { return reel_facts::read_reel_until(file, until); });
    if (!read) return failed(EditableFailure::Store);
    const auto* facts = std::get_if<reel_facts::ReelFacts>(&*read);
    if (until()) return failed(EditableFailure::Cancelled);

    if (auto verified = verify_digest(*root, *item, reel.version, until); !verified) return failed(verified.error());
    auto again = selected(*root, reel);
    if (!again) return failed(again.error());
    if (!same_identity(*item, *again)) return failed(EditableFailure::Changed);
    if (auto checked = check_volume(chosen); !checked) return failed(checked.error());

    // Counts only for a sound reel in the module's own format; any other
    // file, and a reel the module damaged, has no map to organize by.
    if (facts == nullptr || !reel_facts::module_format(*facts) || reel_facts::damage_of(*facts))
        return organize::NoMap{};
    const auto kept = std::count_if(facts->splices.begin(), facts->splices.end(),
                                    [](const reel_facts::SpliceFacts& s) { return s.start < module_frame_limit; });
    return organize::Counts{capped(facts->splices.size()), capped(static_cast<std::uint64_t>(kept))};
}

}  // namespace tessal_card::snapshot::editable
