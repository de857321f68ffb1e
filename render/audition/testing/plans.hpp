#pragma once
// Plans for the audition cache's tests: one splice over an in-memory source,
// at the output rate or converted, with the provider that serves it.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/audition/cache.hpp"
#include "render/receipt.hpp"
#include "render/testing/sources.hpp"

namespace tessal_render::audition::testing {

struct Made {
    tessal_reel::plan::SharedPlan plan;
    tessal_render::testing::MemoryProvider provider;
    std::string key;
};

// A quiet sine of `frames` frames at `rate`, in `splices` equal splices,
// its hash filled with `fill` so that different fills give different plans.
inline Made made(std::uint64_t frames, std::uint32_t rate = 48'000, std::uint8_t fill = 1, std::uint64_t splices = 1) {
    using namespace tessal_reel::testing;
    const auto v = version(1, rate, 2, frames, fill);
    std::vector<double> samples(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = 0.25 * std::sin(static_cast<double>(i) * 0.05);
    std::vector<tessal_reel::Splice> list;
    for (std::uint64_t k = 0; k < splices; ++k)
        list.push_back(splice_of(k + 1, {src(v, frames * k / splices, frames * (k + 1) / splices)}));
    auto plan = tessal_reel::compile::compile(revision_of(std::move(list)), mg204());
    Made m{*plan, {}, receipt::hex((*plan)->plan_digest())};
    m.provider.add(v, std::move(samples));
    return m;
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace tessal_render::audition::testing
