/*
 * Produces the canonical byte encodings of a plan's audio section and of the whole plan, either as
 * byte vectors or streamed straight into SHA-256 hashers. Encoder appends fields to a buffer, and
 * with a sink it hands the buffer over whenever the buffer reaches a chunk, then again on flush or
 * destruction. audio_fields, plan_head and plan_tail each write one group of fields. A plan
 * encoding is its head, then the audio section's bytes copied whole, then its tail, and digests
 * feeds the two hashers those same bytes in that same order.
 */
#include "reel/canonical.hpp"

#include "platform/sha256.hpp"
#include "reel/overload.hpp"

namespace tessal_reel::canonical {

Encoder Encoder::with(std::string_view t) {
    Encoder e;
    e.bytes_.reserve(256);
    // A tag-started encoder has no sink, so its bytes stay in the buffer until finish.
    e.tag(t);
    return e;
}

void Encoder::flush() {
    // This does nothing for an encoder without a sink, which keeps its bytes for finish.
    if (sink_ && !bytes_.empty()) {
        sink_(context_, bytes_);
        bytes_.clear();
    }
}

void Encoder::tag(std::string_view t) {
    raw({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    // The tag is written without a length, and u16(1) adds the version bytes 00 01.
    u16(1);
}

void Encoder::raw(std::span<const std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    // Every multi-byte write passes through here, so the chunk check happens after each field.
    spill();
}

namespace {

template <class T>
std::array<std::uint8_t, sizeof(T)> big_endian(T v) {
    std::array<std::uint8_t, sizeof(T)> out;
    // Writes the most significant byte first; for example, u16 0x0102 gives 01 02. i32 values
    // reach this through u32 as their two's-complement bits.
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
    return out;
}

}  // namespace

void Encoder::u16(std::uint16_t v) { raw(big_endian(v)); }
void Encoder::u32(std::uint32_t v) { raw(big_endian(v)); }
void Encoder::u64(std::uint64_t v) { raw(big_endian(v)); }

void Encoder::text(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    raw({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}

void Encoder::fade(const std::optional<Fade>& f) {
    if (!f) {
        byte(0x00);
        return;
    }
    byte(0x01);
    byte(0x01);
    // Any curve other than Linear is written as 02.
    byte(f->curve() == FadeCurve::Linear ? 0x01 : 0x02);
    u64(f->frames());
}

namespace {

constexpr std::string_view audio_tag = "tessal-reel.audio";
constexpr std::string_view plan_tag = "tessal-reel.plan";

// A channel pair adds its left and right channel numbers as two u16 values after the 03.
void mapping(Encoder& e, const StereoMapping& m) {
    switch (m.kind()) {
        case StereoMapping::Kind::MonoDuplicate: e.byte(0x01); break;
        case StereoMapping::Kind::Stereo: e.byte(0x02); break;
        case StereoMapping::Kind::ChannelPair:
            e.byte(0x03);
            e.u16(m.pair()->left());
            e.u16(m.pair()->right());
            break;
    }
}

}  // namespace

// Writes the renderer, rate, total frames and run count, then for each run its start, its frame
// count and a kind byte: 02 for silence, or 01 followed by the source fields.
void audio_fields(Encoder& e, const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs) {
    e.text(target.renderer);
    e.u32(target.rate);
    e.byte(0x01);
    e.u64(frames);
    e.u64(runs.size());
    for (const auto& run : runs) {
        e.u64(run.start);
        e.u64(run.frames);
        std::visit(Overload{
                       [&](const plan::SilenceRun&) { e.byte(0x02); },
                       [&](const plan::SourceRun& s) {
                           e.byte(0x01);
                           e.raw(s.version.hash.bytes);
                           e.u32(s.version.rate);
                           e.u16(s.version.channels);
                           e.u64(s.version.frames);
                           e.u64(s.start);
                           e.u64(s.end);
                           mapping(e, s.mapping);
                           e.byte(0x01);
                           e.i32(s.gain);
                           e.fade(s.fade_in);
                           e.fade(s.fade_out);
                       },
                   },
                   run.kind);
    }
}

void plan_head(Encoder& e, const TargetProfile& target) {
    e.text(target.id);
    e.text(target.renderer);
    e.u32(target.rate);
    e.u64(target.max_frames);
    e.u32(target.max_splices);
}

void plan_tail(Encoder& e, const std::vector<PlannedSplice>& splices) {
    e.u64(splices.size());
    for (const auto& s : splices) {
        e.u64(s.id.get());
        e.text(s.label.text());
        e.u64(s.start);
        e.u64(s.frames);
    }
}

Bytes audio_section(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs) {
    Encoder e = Encoder::with(audio_tag);
    audio_fields(e, target, frames, runs);
    return std::move(e).finish();
}

// `audio` is copied as it is, with no length in front, so it must be a complete audio section with
// its own tag.
Bytes plan_encoding(const TargetProfile& target, std::span<const std::uint8_t> audio,
                    const std::vector<PlannedSplice>& splices) {
    Encoder e = Encoder::with(plan_tag);
    plan_head(e, target);
    e.raw(audio);
    plan_tail(e, splices);
    return std::move(e).finish();
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) { return tessal_platform::sha256(bytes); }

Digests digests(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs,
                const std::vector<PlannedSplice>& splices) {
    tessal_platform::Sha256Hasher audio_hasher;
    tessal_platform::Sha256Hasher plan_hasher;
    // This is the sink for bytes that belong only to the plan encoding.
    auto to_plan = [](void* context, std::span<const std::uint8_t> bytes) {
        static_cast<tessal_platform::Sha256Hasher*>(context)->update(bytes);
    };
    // The audio section goes to both hashers: on its own, and embedded whole
    // in the plan encoding after the plan's head.
    struct Both {
        tessal_platform::Sha256Hasher* audio;
        tessal_platform::Sha256Hasher* plan;
    } both{&audio_hasher, &plan_hasher};
    auto to_both = [](void* context, std::span<const std::uint8_t> bytes) {
        auto* b = static_cast<Both*>(context);
        b->audio->update(bytes);
        b->plan->update(bytes);
    };
    {
        Encoder head(to_plan, &plan_hasher);
        head.tag(plan_tag);
        plan_head(head, target);
    }
    {
        // The audio tag and fields reach both hashers, matching the audio section that
        // plan_encoding embeds.
        Encoder audio(to_both, &both);
        audio.tag(audio_tag);
        audio_fields(audio, target, frames, runs);
    }
    {
        // The tail opens with no tag, because it continues the plan encoding.
        Encoder tail(to_plan, &plan_hasher);
        plan_tail(tail, splices);
    }
    return Digests{audio_hasher.finish(), plan_hasher.finish()};
}

}  // namespace tessal_reel::canonical
