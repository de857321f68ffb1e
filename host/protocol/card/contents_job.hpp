#pragma once
// Reading a card's reels in the background: the "card-contents" job registry,
// the start of `card.contents` and `card.organize` (the chosen volume, the
// card act, the named reel and the snapshot store checked first), the job's
// work, and the answers to `card.contents_status` and `card.contents_cancel`.
#include "card/snapshot/editable.hpp"
#include "host/protocol/card/contents.hpp"
#include "host/protocol/card/act.hpp"
#include "host/protocol/frames.hpp"
#include "host/protocol/jobs.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessal_host::protocol::card::contents {

namespace jobs {
// The process's one registry of card-contents jobs, made on first use.
protocol::jobs::Jobs<ContentsState>& JOBS();
}  // namespace jobs

// For `card.organize`: the reel as the client sent it, as checked, and where
// its temporary copy goes.
struct Organizing {
    CardReel reel;
    ObservedReel observed;
    std::filesystem::path store_folder;
};

// Starts a job (its answers are in the namespace `start`) for the listed
// volume of the key: `card.contents` without a reel, `card.organize` with one.
// A reel that does not check, a missing store folder or a thread that cannot
// start refuse the request `unavailable`.
std::expected<ContentsStart, Refusal> start_job(std::string_view volume_key, const std::optional<CardReel>& reel);

// The job's work on its own thread: the reels of the card, or the counts of
// the named reel, ending with a state or cancelled. The act is held until the
// work returns.
protocol::jobs::WorkEnd<ContentsState> work(const tessal_card::volume::probe::Volume& volume,
                                            const std::optional<Organizing>& organizing,
                                            protocol::jobs::Counter& counter, const std::atomic<bool>& cancel);

ContentsState status(std::uint32_t job);
bool cancel(std::uint32_t job);

}  // namespace tessal_host::protocol::card::contents
