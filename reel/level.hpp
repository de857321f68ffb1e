#pragma once
// Gain levels: a splice whose every source span plays at one gain.
#include <cstdint>
#include <expected>

#include "reel/error.hpp"
#include "reel/splice.hpp"

namespace tessal_reel::level {

// A copy of `splice` with every source span at `hundredths_db` (replacing,
// not adding to, each span's gain); silence is copied as it is. Refuses a
// splice of silence only with `NoSourceAudio`. The gain is stored as given:
// its range is checked where gains enter the system.
std::expected<Splice, EditRefusal> with_gain(const Splice& splice, std::int32_t hundredths_db);

}  // namespace tessal_reel::level
