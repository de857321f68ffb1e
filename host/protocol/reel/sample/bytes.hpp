#pragma once
// The bytes of one sample file: a recipe's sound, edge-faded, brought to a
// peak of −3 dBFS and written as the module's reel file, all in memory.
#include "host/protocol/reel/sample/recipe.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessal_host::protocol::reel::sample {

using Routine = void (*)(recipe::Buffers&);

// Why a file's bytes could not be made: the reel writer's refusal.
struct SynthesisError {
    std::string debug;
    bool operator==(const SynthesisError&) const = default;
};

// The sound of `seconds` seconds that `routine` makes, before the edge fades
// and the scaling.
recipe::Buffers sound(Routine routine, std::uint64_t seconds);
// The complete file of that sound.
std::expected<std::vector<std::uint8_t>, SynthesisError> file_bytes(Routine routine, std::uint64_t seconds);

}  // namespace tessal_host::protocol::reel::sample
