#pragma once
// The third read of files modified around a capture's start: their time
// stamps may not have settled when they were read (a file system keeps
// whole, even or coarser seconds), so they are read again once the newest of
// those seconds lies safely in the past.
#include "card/inventory/walk.hpp"
#include "card/snapshot/notes.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <span>

namespace tessal_card::snapshot::late {

// A file entered into the snapshot, with the digest it was entered with.
struct ReadFile {
    inventory::Item item;
    tessal_store::snapshots::Sha256 digest;
};

// The wall clock and the pause, apart so that tests can stand in for them.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch; 0 before it.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_until_ms(std::uint64_t unix_ms) = 0;
};
Clock& system_clock();

// Reads again every file modified from the capture's start second (rounded
// down to an even second) minus 2 to now plus 2, after waiting until 2.25 s
// past the newest such modification second; notes what no longer matches.
void late_reads(const inventory::Root& root, std::span<const ReadFile> files, std::uint64_t start_seconds,
                capture::Notes& notes, Clock& clock = system_clock());

}  // namespace tessal_card::snapshot::late
