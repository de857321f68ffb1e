#pragma once
// A disk tool failure in a failed test's message: its sentence.
#include "card/volume/diskutil.hpp"

#include <ostream>

namespace tessal_card::volume::diskutil {
inline void PrintTo(const DiskInfoError& error, std::ostream* out) { *out << error.text(); }
}  // namespace tessal_card::volume::diskutil
