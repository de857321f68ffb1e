/*
 * Keeps one card act running in the process and decides whether a path needs one. Leases end their
 * act when dropped, and waiting readers are woken by a broadcast when an act ends.
 */
#include "host/protocol/card/act.hpp"

#include "store/volumes.hpp"

#include <algorithm>

namespace tessal_host::protocol::card::act {

namespace {

// The folder under which mounted volumes appear.
constexpr std::string_view volumes_folder = "/Volumes";

// Component by component, so /Volumes/ and /Volumes/Card begin with /Volumes
// and /VolumesX does not.
bool begins_with_folder(std::string_view path, std::string_view folder) {
    // Skips any run of slashes, then returns the next component, so "//Volumes" and "/Volumes"
    // compare alike.
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end);
        return component;
    };
    if (!path.starts_with('/') || !folder.starts_with('/')) return false;
    for (;;) {
        const std::string_view want = next(folder);
        // When the folder runs out of components, every one of them matched.
        if (want.empty()) return true;
        if (next(path) != want) return false;
    }
}

}  // namespace

bool lies_on_card(std::string_view path) {
    return tessal_store::volumes::path_reaches_volumes(path) ||
           begins_with_folder(path, volumes_folder);
}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Ends this lease's own act before taking over the other's. A moved-from other is left
        // empty.
        release();
        acts_ = std::move(other.acts_);
    }
    return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
    // Moving acts_ out first leaves this lease empty, so a later release or destructor ends
    // nothing.
    if (auto acts = std::move(acts_)) acts->end_act();
}

std::shared_ptr<CardActs> make_card_acts() { return std::shared_ptr<CardActs>(new CardActs()); }

std::optional<Lease> CardActs::take(CardAct kind) {
    std::lock_guard lock(mutex_);
    // Any running act, of any kind, refuses every new one.
    if (running_ != none) return std::nullopt;
    running_ = static_cast<std::uint8_t>(kind);
    return Lease(shared_from_this());
}

SourcesAct CardActs::read_or_busy() {
    if (auto lease = take(CardAct::read)) return std::move(*lease);
    return Busy{};
}

SourcesAct CardActs::for_sources(std::string_view path) {
    if (!lies_on_card(path)) return NoActNeeded{};
    return read_or_busy();
}

SourcesAct CardActs::for_sources(std::span<const std::string> paths) {
    for (const auto& path : paths)
        if (lies_on_card(path)) return read_or_busy();
    return NoActNeeded{};
}

Lease CardActs::wait_for_read() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // notify_all wakes every waiter, but the predicate is checked under the lock. Only the first
    // to see none takes the read, and the rest wait again.
    ended_.wait(lock, [this] { return running_ == none; });
    --waiting_;
    running_ = static_cast<std::uint8_t>(CardAct::read);
    return Lease(shared_from_this());
}

void CardActs::end_act() {
    {
        std::lock_guard lock(mutex_);
        running_ = none;
    }
    // The notification is sent after the lock is released, so woken waiters can take the mutex at
    // once.
    ended_.notify_all();
}

namespace process {

const std::shared_ptr<CardActs>& ACTS() {
    // The registry is on the heap and never deleted, so the reference stays valid even during
    // static destruction.
    static const auto* acts = new std::shared_ptr<CardActs>(make_card_acts());
    return *acts;
}

}  // namespace process

}  // namespace tessal_host::protocol::card::act
