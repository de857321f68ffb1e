#pragma once
// Hand-built RIFF/WAVE bytes for the reel file tests, written independently of
// the code under test.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_morphagene::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_id(Bytes& b, std::string_view id) { b.insert(b.end(), id.begin(), id.begin() + 4); }
inline void put_f32(Bytes& b, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(b, bits);
}
inline void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A RIFF/WAVE file built chunk by chunk; the RIFF size is set on `bytes()`
// unless the test fixed it.
class Riff {
public:
    explicit Riff(std::string_view form = "WAVE") {
        put_id(b_, "RIFF");
        put_u32(b_, 0);
        put_id(b_, form);
    }
    // A chunk with its declared size = the payload's, and a pad byte after an
    // odd payload when `pad` is set.
    Riff& chunk(std::string_view id, const Bytes& payload, bool pad = true) {
        return chunk_declared(id, static_cast<std::uint32_t>(payload.size()), payload, pad);
    }
    // A chunk header that may declare more (or less) than the bytes that follow.
    Riff& chunk_declared(std::string_view id, std::uint32_t declared, const Bytes& payload, bool pad = true) {
        put_id(b_, id);
        put_u32(b_, declared);
        b_.insert(b_.end(), payload.begin(), payload.end());
        if (pad && payload.size() % 2 == 1) b_.push_back(0);
        return *this;
    }
    Riff& raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Riff& riff_size(std::uint32_t size) {
        fixed_ = true;
        set_u32(b_, 4, size);
        return *this;
    }
    std::size_t size() const { return b_.size(); }
    Bytes bytes() const {
        Bytes out = b_;
        if (!fixed_) set_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
        return out;
    }

private:
    Bytes b_;
    bool fixed_ = false;
};

inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t byte_rate,
                      std::uint16_t align, std::uint16_t bits) {
    Bytes b;
    put_u16(b, tag);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, byte_rate);
    put_u16(b, align);
    put_u16(b, bits);
    return b;
}
inline Bytes float_stereo_fmt() { return fmt_body(3, 2, 48000, 384000, 8, 32); }

struct Point {
    std::uint32_t id, position;
    std::string_view chunk = "data";
    std::uint32_t chunk_start = 0, block_start = 0, sample_offset;
};
inline Point at(std::uint32_t id, std::uint32_t frame) { return Point{id, frame, "data", 0, 0, frame}; }

inline Bytes cue_body(const std::vector<Point>& points, std::uint32_t declared) {
    Bytes b;
    put_u32(b, declared);
    for (const auto& p : points) {
        put_u32(b, p.id);
        put_u32(b, p.position);
        put_id(b, p.chunk);
        put_u32(b, p.chunk_start);
        put_u32(b, p.block_start);
        put_u32(b, p.sample_offset);
    }
    return b;
}
inline Bytes cue_body(const std::vector<Point>& points) {
    return cue_body(points, static_cast<std::uint32_t>(points.size()));
}

// One "labl" (or "note") sub-chunk: cue identifier, text, closing zero.
inline Bytes label_entry(std::uint32_t cue_id, const Bytes& text, std::string_view id = "labl", bool zero = true) {
    Bytes body;
    put_u32(body, cue_id);
    body.insert(body.end(), text.begin(), text.end());
    if (zero) body.push_back(0);
    Bytes b;
    put_id(b, id);
    put_u32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) b.push_back(0);
    return b;
}
inline Bytes list_body(std::string_view type, std::initializer_list<Bytes> entries) {
    Bytes b;
    put_id(b, type);
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

inline Bytes zero_samples(std::uint64_t frames) { return Bytes(frames * 8, 0); }

// The W1 reel: header, samples, and a cue chunk of one point per boundary and
// one at the end (nothing after the samples for a reel of zero frames).
inline Bytes w1_reel(std::uint32_t frames, const std::vector<std::uint32_t>& boundaries, const Bytes& samples) {
    Riff r;
    r.chunk("fmt ", float_stereo_fmt());
    r.chunk("data", samples);
    if (frames > 0) {
        std::vector<Point> points;
        for (std::uint32_t k = 0; k < boundaries.size(); ++k) points.push_back(at(k, boundaries[k]));
        points.push_back(at(static_cast<std::uint32_t>(boundaries.size()), frames));
        r.chunk("cue ", cue_body(points));
    }
    return r.bytes();
}
inline Bytes w1_reel(std::uint32_t frames, const std::vector<std::uint32_t>& boundaries) {
    return w1_reel(frames, boundaries, zero_samples(frames));
}

}  // namespace tessal_morphagene::testing
