/*
 * Turns an open-return request into the preview store and the audio blob to render, or none. It
 * checks the request against the last returns comparison while holding that comparison's mutex,
 * and picks the row's before or after audio. Only after the lock is released does it look up the
 * preview store.
 */
#include "host/protocol/audition/domain.hpp"

#include "host/protocol/returns/last.hpp"
#include "host/protocol/returns/playback.hpp"

namespace tessal_host::protocol::audition {

std::optional<ReturnedAudio> returned_audio(const op::OpenReturn& request) {
    std::optional<tessal_store::snapshots::Sha256> blob;
    {
        auto& last = returns::last::LAST();
        std::lock_guard lock(last.mutex);
        // A request for any before/after pair other than the last comparison's gets none.
        if (!last.entry || last.entry->before != request.before.str() || last.entry->after != request.after.str())
            return std::nullopt;
        const auto& rows = last.entry->compared.rows;
        if (request.index >= rows.size()) return std::nullopt;
        blob = returns::playback::audio_for(rows, rows[request.index],
                                            request.side == ReturnSide::before
                                                ? tessal_store::returns::change::Side::before
                                                : tessal_store::returns::change::Side::after);
    }
    if (!blob) return std::nullopt;
    auto store = returns::playback::preview_blob();
    if (!store) return std::nullopt;
    return ReturnedAudio{std::move(*store), blob->bytes};
}

}  // namespace tessal_host::protocol::audition
