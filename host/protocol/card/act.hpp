#pragma once
// One act on a card at a time in the whole host: a capture, a write, a read
// of a card's reels or of a source on a card, or a read of its settings file.
// Every act holds a Lease; another act meanwhile is refused at once as busy.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::card::act {

enum class CardAct : std::uint8_t {
    capture = 0,
    write = 1,
    read = 2,
    settings_read = 3,
};

class CardActs;

// A held card act. Dropping it ends the act, whichever thread drops it.
class Lease {
public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

private:
    friend class CardActs;
    explicit Lease(std::shared_ptr<CardActs> acts) : acts_(std::move(acts)) {}
    void release();

    std::shared_ptr<CardActs> acts_;
};

// for_sources found no source on a card: no act was needed or taken.
struct NoActNeeded {};
// Another card act runs.
struct Busy {};
using SourcesAct = std::variant<NoActNeeded, Lease, Busy>;

// Whether a source path lies on a card: it reaches another volume, or it
// begins, component by component, with the volumes folder.
bool lies_on_card(std::string_view path);

struct CardActsTestSeam;

class CardActs : public std::enable_shared_from_this<CardActs> {
public:
    CardActs(const CardActs&) = delete;
    CardActs& operator=(const CardActs&) = delete;

    // The act, if none runs; none (busy) otherwise. Never waits.
    std::optional<Lease> take(CardAct kind);

    // A read act when a source lies on a card (the first such path decides),
    // busy when that act cannot be taken, and nothing when no source lies on a
    // card. Never waits.
    SourcesAct for_sources(std::string_view path);
    SourcesAct for_sources(std::span<const std::string> paths);

    // The waveform worker's read: waits until no act runs, then takes a read.
    // The caller has already found that one of its sources lies on a card.
    Lease wait_for_read();

private:
    friend class Lease;
    friend struct CardActsTestSeam;
    friend std::shared_ptr<CardActs> make_card_acts();
    CardActs() = default;

    SourcesAct read_or_busy();
    void end_act();

    static constexpr std::uint8_t none = 255;

    mutable std::mutex mutex_;
    std::condition_variable ended_;  // broadcast whenever an act ends
    std::uint8_t running_ = none;    // a CardAct, or none
    int waiting_ = 0;                // waiters blocked in wait_for_read
};

namespace process {
// The one registry of the process, made on first use and never destroyed.
const std::shared_ptr<CardActs>& ACTS();
}  // namespace process

}  // namespace tessal_host::protocol::card::act
