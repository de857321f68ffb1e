/*
 * Turns one subframe's coded values into samples and undoes stereo decorrelation in signed 64-bit
 * arithmetic, returning false on any overflow. reconstruct lays warm-up samples and residuals into
 * one vector, runs the predictor over it in place, then restores the wasted bits. decorrelate
 * works on the channels of one frame once each is reconstructed. predict first runs
 * predict_bounded, which skips per-product checks while samples stay within a limit derived from
 * the coefficient magnitudes, then hands the rest of the block to predict_checked from the index
 * where that bound stops holding.
 */
#include "media/decoding/wide_flac/reconstruct.hpp"

#include <algorithm>
#include <array>

namespace tessal_media::decoding::wide_flac {

namespace {

// Every product and partial sum checked for overflow.
bool predict_checked(const std::int64_t* coefficients, unsigned order, int shift,
                     std::vector<std::int64_t>& s, std::size_t from) {
    // On entry s[i] holds the residual; it becomes residual + (prediction >> shift), computed from
    // lower, already finished samples, so the loop must run in index order.
    for (std::size_t i = from; i < s.size(); ++i) {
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

// While every sample stays within `limit` (the largest magnitude whose
// products with all coefficients sum below 2^63), no product or partial sum
// can overflow, so none is checked. Returns the index where that stops
// holding; -1 when a sample overflows.
template <unsigned Order>
std::ptrdiff_t predict_bounded(const std::int64_t* coefficients, unsigned order, int shift, std::int64_t* s,
                               std::size_t n, std::int64_t limit) {
    // Order 0 is the generic form for orders above 12, taking the order at run time.
    if constexpr (Order == 0) {
        for (std::size_t i = order; i < n; ++i) {
            std::int64_t sum = 0;
            for (unsigned j = 0; j < order; ++j) sum += coefficients[j] * s[i - 1 - j];
            std::int64_t v;
            if (__builtin_add_overflow(s[i], sum >> shift, &v)) return -1;
            s[i] = v;
            // Returns i + 1 because s[i] is finished; the next prediction reads s[i], so checking
            // starts there.
            if (v > limit || v < -limit) return static_cast<std::ptrdiff_t>(i + 1);
        }
    } else {
        // The coefficients and the last Order samples stay in registers: a
        // sample read back from memory right after its store would wait for it.
        std::array<std::int64_t, Order> c;
        std::array<std::int64_t, Order> last;  // last[j] = s[i - 1 - j]
        for (unsigned j = 0; j < Order; ++j) {
            c[j] = coefficients[j];
            last[j] = s[Order - 1 - j];
        }
        for (std::size_t i = Order; i < n; ++i) {
            std::int64_t sum = 0;
            for (unsigned j = 0; j < Order; ++j) sum += c[j] * last[j];
            std::int64_t v;
            if (__builtin_add_overflow(s[i], sum >> shift, &v)) return -1;
            s[i] = v;
            for (unsigned j = Order - 1; j > 0; --j) last[j] = last[j - 1];
            last[0] = v;
            if (v > limit || v < -limit) return static_cast<std::ptrdiff_t>(i + 1);
        }
    }
    return static_cast<std::ptrdiff_t>(n);
}

bool predict(const std::int64_t* coefficients, unsigned order, int shift, std::vector<std::int64_t>& s) {
    if (order == 0) return true;  // the residuals are the samples
    std::uint64_t total = 0;
    for (unsigned j = 0; j < order; ++j) {
        const std::int64_t c = coefficients[j];
        const std::uint64_t magnitude = c < 0 ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
        // A coefficient above 2^32 sends the whole block to the checked path; at or below that,
        // the total of magnitudes cannot wrap for any order the reader produces.
        if (magnitude > (std::uint64_t{1} << 32)) return predict_checked(coefficients, order, shift, s, order);
        total += magnitude;
    }
    // total * limit never exceeds INT64_MAX, so every dot product over samples within ±limit fits.
    // Example: fixed order 2 has coefficients 2 and -1, so total is 3 and limit is INT64_MAX / 3.
    const std::int64_t limit =
        total == 0 ? INT64_MAX : static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MAX) / total);
    for (unsigned j = 0; j < order && j < s.size(); ++j)
        if (s[j] > limit || s[j] < -limit) return predict_checked(coefficients, order, shift, s, order);

    std::ptrdiff_t done;
    switch (order) {
#define TESSAL_ORDER(k) \
    case k: done = predict_bounded<k>(coefficients, order, shift, s.data(), s.size(), limit); break;
        TESSAL_ORDER(1) TESSAL_ORDER(2) TESSAL_ORDER(3) TESSAL_ORDER(4) TESSAL_ORDER(5) TESSAL_ORDER(6)
        TESSAL_ORDER(7) TESSAL_ORDER(8) TESSAL_ORDER(9) TESSAL_ORDER(10) TESSAL_ORDER(11) TESSAL_ORDER(12)
#undef TESSAL_ORDER
    default: done = predict_bounded<0>(coefficients, order, shift, s.data(), s.size(), limit); break;
    }
    // -1 means that adding the prediction to the residual overflowed. Otherwise the checked loop
    // resumes at done, which is n when the bound held throughout.
    if (done < 0) return false;
    return predict_checked(coefficients, order, shift, s, static_cast<std::size_t>(done));
}

}  // namespace

bool reconstruct(const Subframe& sf, std::uint32_t n, std::vector<std::int64_t>& out) {
    out.clear();
    switch (sf.kind) {
    case SubframeKind::Constant:
        // Refused unless the constant was read for this same block length.
        if (sf.block_size != n) return false;
        out.assign(n, sf.value);
        break;
    case SubframeKind::Verbatim: out = sf.samples; break;
    case SubframeKind::Fixed:
    case SubframeKind::LinearPrediction: {
        // Fixed order k predicts from the k-th difference. Order 2 gives 2*s[i-1] - s[i-2], so 10,
        // 20 with zero residuals continue 30, 40.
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
        // The warm-up count plus the partition lengths must sum to exactly n, and each length is
        // compared against what remains so the sum cannot wrap. The residual vector must fill the
        // rest.
        if (sf.samples.size() > n) return false;
        std::size_t filled = sf.samples.size();
        for (const auto& part : sf.partitions) {
            if (part.length > n - filled) return false;
            filled += part.length;
        }
        if (filled != n || sf.residual.size() != n - sf.samples.size()) return false;
        out.resize(n);
        std::copy(sf.samples.begin(), sf.samples.end(), out.begin());
        std::copy(sf.residual.begin(), sf.residual.end(), out.begin() + static_cast<std::ptrdiff_t>(sf.samples.size()));
        if (!predict(coefficients, sf.order, shift, out)) return false;
        break;
    }
    }
    if (out.size() != n) return false;
    // With w wasted bits, every value must lie between INT64_MIN >> w and INT64_MAX >> w so that
    // shifting back fits. Example: -5 with 4 wasted bits becomes -80.
    if (sf.wasted_bits > 33) return false;
    if (sf.wasted_bits > 0) {
        const unsigned w = sf.wasted_bits;
        const std::int64_t limit = INT64_MAX >> w;
        // The range first, then the shift: two loops without an early exit.
        std::int64_t low = 0;
        std::int64_t high = 0;
        for (const std::int64_t v : out) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        if (high > limit || low < -limit - 1) return false;
        // Shifted as unsigned; the range check above makes the result equal to v * 2^w.
        for (auto& v : out) v = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << w);
    }
    return true;
}

// Left/side holds left and side, and side/right holds side and right; the recovered channel is
// written over the side. Mid/side yields left in channel 0 and right in channel 1.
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
            // The side's low bit restores the bit mid lost. Example: mid 10 and side 3 give 21, so
            // left is (21 + 3) >> 1 = 12 and right is (21 - 3) >> 1 = 9.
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
