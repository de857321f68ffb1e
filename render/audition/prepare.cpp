// Preparing an entry: found and verified, or rendered into the cache through
// a verified partial file, recorded, and admitted with a pin.
#include <unistd.h>

#include "render/audition/cache.hpp"
#include "render/audition/files.hpp"
#include "render/audition/layout.hpp"
#include "render/audition/machine.hpp"
#include "render/output/publish.hpp"
#include "render/profile.hpp"
#include "render/receipt.hpp"

namespace tessal_render::audition::cache {

// Checks the plan, derives the key from its digest, and makes sure the shard can be written before
// any lookup. A verified hit is only pinned. A damaged entry is discarded first, so the render
// replaces it. The pin is taken before enforce, so the entry just returned cannot be evicted by
// that same call.
std::expected<Prepared, CacheError> AuditionCache::prepare(const tessal_reel::RenderPlan& plan,
                                                           sources::SourceProvider& provider,
                                                           const output::CancelToken& cancel) const {
    if (auto checked = profile::check_plan(plan); !checked) return std::unexpected(CacheError::of(checked.error()));
    const std::string key = receipt::hex(plan.plan_digest());
    // A shard path that is not a folder fails here, before anything is rendered.
    if (auto folder = shard_for_write(key); !folder) return std::unexpected(folder.error());

    auto found = lookup(key, plan);
    if (auto* hit = std::get_if<lookup::Hit>(&found)) {
        Pin pin = admit(key, hit->entry);
        enforce();
        return Prepared{std::move(hit->entry), std::move(pin), Origin::cached};
    }
    if (std::holds_alternative<lookup::Unusable>(found)) discard(key);

    const auto wav = layout::wav_path(shared_->root, key);
    // The render publishes straight to the entry's final WAV path.
    auto published = output::publish::render_reel_file(plan, provider, wav, cancel, false);
    if (!published) return std::unexpected(CacheError::of(published.error()));
    // Any leftover file from publishing is removed, and the result of the unlink is not checked.
    if (published->left_over) ::unlink(published->left_over->c_str());

    // The record stores this host's machine class, which lookup compares only for converted
    // entries.
    Record record = Record::make(plan, published->receipt, machine::machine_class());
    if (auto written = files::write_record(layout::record_path(shared_->root, key), record); !written) {
        ::unlink(wav.c_str());
        return std::unexpected(written.error());
    }
    CacheEntry entry{std::move(record), wav};
    Pin pin = admit(key, entry);
    enforce();
    return Prepared{std::move(entry), std::move(pin), Origin::rendered};
}

}  // namespace tessal_render::audition::cache
