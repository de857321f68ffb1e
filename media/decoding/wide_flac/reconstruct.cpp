#include "media/decoding/wide_flac/reconstruct.hpp"

#include <array>

namespace tessal_media::decoding::wide_flac {

namespace {

bool predict(const std::int64_t* coefficients, unsigned order, int shift,
             std::vector<std::int64_t>& s) {
    for (std::size_t i = order; i < s.size(); ++i) {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j) {
            std::int64_t product;
            if (__builtin_mul_overflow(coefficients[j], s[i - 1 - j], &product)) return false;
            if (__builtin_add_overflow(sum, product, &sum)) return false;
        }
        if (__builtin_add_overflow(s[i], sum >> shift, &s[i])) return false;
    }
    return true;
}

}  // namespace

bool reconstruct(const Subframe& sf, std::uint32_t n, std::vector<std::int64_t>& out) {
    out.clear();
    switch (sf.kind) {
    case SubframeKind::Constant:
        if (sf.block_size != n) return false;
        out.assign(n, sf.value);
        break;
    case SubframeKind::Verbatim: out = sf.samples; break;
    case SubframeKind::Fixed:
    case SubframeKind::LinearPrediction: {
        static constexpr std::array<std::array<std::int64_t, 4>, 5> fixed = {{
            {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}}};
        const std::int64_t* coefficients;
        int shift;
        if (sf.kind == SubframeKind::Fixed) {
            if (sf.order > 4 || sf.samples.size() != sf.order) return false;
            coefficients = fixed[sf.order].data();
            shift = 0;
        } else {
            if (sf.samples.size() != sf.order || sf.coefficients.size() != sf.order) return false;
            if (sf.shift < 0 || sf.shift > 31) return false;
            coefficients = sf.coefficients.data();
            shift = sf.shift;
        }
        out.reserve(n);
        out = sf.samples;
        for (const auto& part : sf.partitions) {
            if (part.length > n - out.size()) return false;
            if (part.zeros_only) out.insert(out.end(), part.length, 0);
            else {
                if (part.values.size() != part.length) return false;
                out.insert(out.end(), part.values.begin(), part.values.end());
            }
        }
        if (out.size() != n) return false;
        if (!predict(coefficients, sf.order, shift, out)) return false;
        break;
    }
    }
    if (out.size() != n) return false;
    if (sf.wasted_bits > 33) return false;
    if (sf.wasted_bits > 0) {
        const unsigned w = sf.wasted_bits;
        const std::int64_t limit = INT64_MAX >> w;
        for (auto& v : out) {
            if (v > limit || v < -limit - 1) return false;
            v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << w);
        }
    }
    return true;
}

bool decorrelate(ChannelAssignment assignment, std::vector<std::vector<std::int64_t>>& ch) {
    if (assignment == ChannelAssignment::Independent) return true;
    if (ch.size() != 2 || ch[0].size() != ch[1].size()) return false;
    auto& a = ch[0];
    auto& b = ch[1];
    const std::size_t n = a.size();
    switch (assignment) {
    case ChannelAssignment::LeftSide:
        for (std::size_t i = 0; i < n; ++i)
            if (__builtin_sub_overflow(a[i], b[i], &b[i])) return false;
        break;
    case ChannelAssignment::SideRight:
        for (std::size_t i = 0; i < n; ++i)
            if (__builtin_add_overflow(a[i], b[i], &a[i])) return false;
        break;
    case ChannelAssignment::MidSide:
        for (std::size_t i = 0; i < n; ++i) {
            constexpr std::int64_t bound = std::int64_t{1} << 62;
            if (a[i] >= bound / 2 || a[i] < -bound / 2) return false;
            const std::int64_t mid = 2 * a[i] + (b[i] & 1);
            if (mid >= bound || mid < -bound) return false;
            std::int64_t left, right;
            if (__builtin_add_overflow(mid, b[i], &left)) return false;
            if (__builtin_sub_overflow(mid, b[i], &right)) return false;
            a[i] = left >> 1;
            b[i] = right >> 1;
        }
        break;
    case ChannelAssignment::Independent: break;
    }
    return true;
}

}  // namespace tessal_media::decoding::wide_flac
