/*
 * Rereads, after a pause, the snapshot files whose modification second lies near or after the
 * capture's start, and notes each one that no longer matches the digest it was entered with.
 * late_reads asks the Clock for the time once, picks the files, waits until the newest picked
 * second is safely past, then hashes each picked file again with a hash pass that never stops
 * early; Notes keeps one reason per file and kind.
 */
#include "card/snapshot/late.hpp"

#include "card/snapshot/passes.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace tessal_card::snapshot::late {
namespace {

class SystemClock final : public Clock {
public:
    std::uint64_t now_ms() override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }
    void sleep_until_ms(std::uint64_t unix_ms) override {
        // Loops because a sleep may end early or the clock may be set back; each round sleeps only
        // the time still missing.
        for (;;) {
            const std::uint64_t now = now_ms();
            if (now >= unix_ms) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(unix_ms - now));
        }
    }
};

// The largest unsigned count that still fits a signed 64-bit second; a time above it is taken as 0
// below.
constexpr auto most_seconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

Clock& system_clock() {
    // Never deleted, so the reference stays valid for the program's whole life.
    static auto* clock = new SystemClock;
    return *clock;
}

void late_reads(const inventory::Root& root, std::span<const ReadFile> files, std::uint64_t start_seconds,
                capture::Notes& notes, Clock& clock) {
    const std::uint64_t now_ms = clock.now_ms();
    const std::uint64_t now_s = now_ms / 1000;
    const std::int64_t now_seconds = now_s > most_seconds ? 0 : static_cast<std::int64_t>(now_s);
    const std::int64_t start = start_seconds > most_seconds ? 0 : static_cast<std::int64_t>(start_seconds);
    // Even seconds: a FAT time stamp is kept in steps of two.
    const std::int64_t low = (start - start % 2) - 2;
    const std::int64_t high = now_seconds + 2;

    std::vector<const ReadFile*> selected;
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& file : files) {
        const std::int64_t modified = file.item.modified_seconds;
        if (modified < low || modified > high) continue;
        selected.push_back(&file);
        newest = std::max(newest, modified);
    }
    if (selected.empty()) return;

    // The newest second is at most now + 2, so the pause is at most 4.25 s.
    const std::uint64_t settled = static_cast<std::uint64_t>(newest + 2) * 1000 + 250;
    if (now_ms < settled) clock.sleep_until_ms(settled);

    for (const ReadFile* file : selected) {
        const auto outcome = passes::hash_pass(root, file->item);
        const std::string& path = file->item.display;
        // A hash that differs from the entered digest, or a Changed outcome, becomes a changed
        // note.
        if (std::holds_alternative<passes::outcome::Gone>(outcome)) {
            notes.vanished(path);
        } else if (const auto* unreadable = std::get_if<passes::outcome::Unreadable>(&outcome)) {
            notes.unreadable(path, unreadable->error.text());
        } else if (const auto* hashed = std::get_if<passes::outcome::Hashed>(&outcome)) {
            if (hashed->digest != file->digest) notes.changed(path);
        } else {
            notes.changed(path);
        }
    }
}

}  // namespace tessal_card::snapshot::late
