#include "reel/canonical.hpp"

#include "platform/sha256.hpp"
#include "reel/overload.hpp"

namespace tessal_reel::canonical {

Encoder Encoder::with(std::string_view tag) {
    Encoder e;
    e.bytes_.reserve(256);
    e.raw({reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
    e.u16(1);
    return e;
}

void Encoder::u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
}

void Encoder::u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Encoder::u64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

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
    byte(f->curve() == FadeCurve::Linear ? 0x01 : 0x02);
    u64(f->frames());
}

namespace {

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

Bytes audio_section(const TargetProfile& target, std::uint64_t frames, const std::vector<PlannedRun>& runs) {
    Encoder e = Encoder::with("tessal-reel.audio");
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
    return std::move(e).finish();
}

Bytes plan_encoding(const TargetProfile& target, std::span<const std::uint8_t> audio,
                    const std::vector<PlannedSplice>& splices) {
    Encoder e = Encoder::with("tessal-reel.plan");
    e.text(target.id);
    e.text(target.renderer);
    e.u32(target.rate);
    e.u64(target.max_frames);
    e.u32(target.max_splices);
    e.raw(audio);
    e.u64(splices.size());
    for (const auto& s : splices) {
        e.u64(s.id.get());
        e.text(s.label.text());
        e.u64(s.start);
        e.u64(s.frames);
    }
    return std::move(e).finish();
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) { return tessal_platform::sha256(bytes); }

}  // namespace tessal_reel::canonical
