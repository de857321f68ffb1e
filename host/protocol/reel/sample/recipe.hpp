#pragma once
// The eight sounds of the sample reel. Each routine adds its sound into the
// two buffers, contribution by contribution in a fixed order (sums are
// rounded, so the order is part of the sound), and writes frame i only when i
// is below the length of both buffers.
#include <vector>

namespace tessal_host::protocol::reel::sample::recipe {

struct Buffers {
    std::vector<double> left;
    std::vector<double> right;
};

void glass_bells(Buffers& b);
void bowed_drone(Buffers& b);
void plucked_wire(Buffers& b);
void wind_noise(Buffers& b);
void pulse_train(Buffers& b);
void fifth_chord(Buffers& b);
void low_sweep(Buffers& b);
void chirps(Buffers& b);

}  // namespace tessal_host::protocol::reel::sample::recipe
