/*
 * Turns a stored project into the wire ProjectState for the cardset answers. Each reel is compiled
 * against the mg204 target to decide whether it renders and how long it is, and each card set is
 * copied into 32-bit wire form. A count above the listing bounds, or any reel id or set revision
 * wider than 32 bits, turns the whole answer into TooLarge rather than a partial list. Frame and
 * splice figures, unlike ids, are clamped to fit.
 */
#include "host/protocol/cardset/state.hpp"

#include "host/protocol/reel/session.hpp"
#include "reel/compile.hpp"
#include "render/profile.hpp"

#include <limits>

namespace tessal_host::protocol::cardset::state {

namespace fact = tessal_store::card_sets::plan::fact;
namespace ps = wire::project_state;

// Clamps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, and hold16 turns 70,000 into
// 65,535.
std::uint32_t hold32(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}
std::uint16_t hold16(std::uint64_t n) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint16_t>::max()));
}

wire::SetId set_id(const CardSetId& id) { return wire::SetId{id.to_hex()}; }

ReelFact reel_fact(const ProjectReel& reel) {
    // An empty reel is not compiled and renders as zero frames and zero splices.
    if (reel.revision().splices().empty()) return fact::Renders{0, 0};
    auto plan = tessal_reel::compile::compile(reel.revision(), tessal_render::profile::mg204_target());
    if (!plan) {
        // Too many splices or too long is the module's limit, told in one
        // sentence whichever of the two the compiler met first.
        const auto& refusal = plan.error();
        if (refusal.template is<tessal_reel::CompileRefusal::TooManySplices>() ||
            refusal.template is<tessal_reel::CompileRefusal::ExceedsFrameLimit>())
            return fact::Refused{std::string(over_limits)};
        // Any other refusal passes on the compiler's own text.
        return fact::Refused{refusal.text()};
    }
    // A plan that compiles can still fail the profile's check, which is reported with the same
    // over-limits sentence.
    if (!tessal_render::profile::check_plan(**plan)) return fact::Refused{std::string(over_limits)};
    return fact::Renders{(*plan)->frames(), (*plan)->splices().size()};
}

std::optional<wire::SetInfo> set_info(const CardSet& set) {
    const auto& revision = set.revision();
    // A revision too wide for the wire drops the set, and project_state then answers TooLarge.
    if (revision.revision().get() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    wire::SetInfo info{set_id(set.id()), wire::SetName{set.name().text()},
                       static_cast<std::uint32_t>(revision.revision().get()), {}, std::nullopt};
    for (const auto& a : revision.assignments()) {
        if (a.reel.get() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        info.assignments.push_back({a.slot.number(), static_cast<std::uint32_t>(a.reel.get()), a.reserve_frames});
    }
    if (const auto& profile = revision.settings()) {
        std::vector<settings::wire::ProfileEntry> entries;
        for (const auto& e : profile->entries) {
            auto key = settings::wire::SettingKey::from_name(e.key);
            auto value = settings::wire::ValueText::make(e.value);
            // An unknown key name, or value text the wire type rejects, also drops the set.
            if (!key || !value) return std::nullopt;
            entries.push_back({*key, std::move(*value)});
        }
        info.settings = std::move(entries);
    }
    return info;
}

wire::ProjectState project_state(const Project& project) {
    // Counts are checked first, before any reel is compiled.
    if (project.reels().size() > most_reels || project.card_sets().size() > most_sets) return ps::TooLarge{};
    ps::Ready ready;
    for (const auto& reel : project.reels()) {
        const std::uint64_t id = reel.id().get();
        if (id > std::numeric_limits<std::uint32_t>::max()) return ps::TooLarge{};
        wire::ReelInfo info;
        info.reel = static_cast<std::uint32_t>(id);
        if (auto name = project.reel_names().find(reel.id()); name != project.reel_names().end())
            info.name = reel::session::display_name(name->second.text());
        auto fact = reel_fact(reel);
        if (const auto* renders = std::get_if<fact::Renders>(&fact))
            info.state = wire::reel_state::Ready{hold32(renders->frames), hold16(renders->splices)};
        else
            info.state = wire::reel_state::Refused{text::Detail::lossy(std::get<fact::Refused>(fact).why)};
        ready.reels.push_back(std::move(info));
    }
    for (const auto& set : project.card_sets()) {
        auto info = set_info(set);
        if (!info) return ps::TooLarge{};
        ready.sets.push_back(std::move(*info));
    }
    return ready;
}

}  // namespace tessal_host::protocol::cardset::state
