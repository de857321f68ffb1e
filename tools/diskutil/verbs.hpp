#pragma once
// The stand-in's command line, verb by verb. What a real disk tool does:
//
//   info -plist TARGET      a mount path or a device node, mounted or not
//   list -plist [DISK]      every disk and its slice
//   unmount DEV             waits for the card's FUSE server to end
//   mount [readOnly] [nobrowse] [-mountPoint P] DEV
//                           at P, or /Volumes/NAME ("NAME 1" when taken)
//   eject DEV               unmounts and removes the disk
//
// and what tests do with it:
//
//   attach IMAGE [--name N] [--fixed] [--whole-disk] [--owner PID]
//                           inserts a card: prints "diskN<TAB>DEVICE<TAB>MOUNT"
//                           (MOUNT empty when the volume could not be repaired)
//
// Attach and mount check a volume that was not cleanly unmounted before they
// mount it (check.hpp); info and list then show what the check did under the
// stand-in's own keys StandInCheck (and, in info, StandInCheckOutput).
//   detach TARGET           removes it, whatever state it is in
//   yank TARGET             kills its FUSE server: a card pulled out
//   fault VERB TARGET KIND [ARG] [--from N] [--caller PID]
//                           from the Nth call of VERB about the card TARGET
//                           (made by process PID only, with --caller) on:
//                           hang; fail MESSAGE (exit 1 with it on stderr);
//                           print FILE (exit 0 with its bytes); uuid UUID
//                           (info reports it); clone (list shows another disk
//                           with the card's UUID); unidentified (list shows a
//                           volume of the card's size without UUID);
//                           stay-listed (eject leaves the disk listed); none
//                           (removes the fault). A card's faults go with it.
//                           Every test that lists /Volumes meets every card
//                           in it: a fault meant for one test's host names
//                           that host with --caller, so that other tests
//                           running meanwhile never meet it.
//   reset [--all]           detaches cards whose owner or attach has died
//                           (with --all: every card) and their faults
//
// The state lies in /run/tessal-diskutil, under a lock; cards get distinct
// disk numbers and mount folders, so tests may attach cards in parallel.
#include <string>
#include <vector>

namespace tessal_diskutil {

// Runs one command line (without the program name); the exit status.
int run(const std::vector<std::string>& args);

}  // namespace tessal_diskutil
