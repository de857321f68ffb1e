#pragma once

// Cards that one test attaches must never meet another test's: not in
// /Volumes, not in the disk-tool stand-in's state, not in a listing. Where the
// process may make a mount namespace of its own (root on Linux) it gets a
// private /Volumes and a private stand-in state, on fresh tmpfs mounts, and
// runs beside the other card tests; the stand-in keeps disk numbers apart
// through the /dev links that every namespace shares. Elsewhere the process
// waits for the machine-wide lock and holds it until it ends, also against
// test runs of other checkouts.
namespace tessal_test_support {

// Returns true when the process now has volumes of its own, false when it
// holds the machine-wide lock instead. Call it before any thread starts.
bool keep_cards_apart();

}  // namespace tessal_test_support
