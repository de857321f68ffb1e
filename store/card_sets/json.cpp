/*
 * Writes a revision's parts as JSON text with the store's json helpers. revision nests the text of
 * assignments and settings, and assignments builds on assignment.
 */
#include "store/card_sets/json.hpp"

#include "store/json.hpp"

namespace tessal_store::card_sets::json {

namespace w = tessal_store::json;

std::string assignment(const Assignment& a) {
    // The braced std::uint32_t{} refuses at compile time any slot number type that would narrow.
    return w::object({{"slot", w::number(std::uint32_t{a.slot.number()})},
                      {"reel", w::number(a.reel.get())},
                      {"reserve_frames", w::number(a.reserve_frames)}});
}

std::string assignments(const CardSetRevision& revision) {
    // The array keeps the order that revision.assignments() gives.
    return w::array(revision.assignments(), assignment);
}

std::string settings(const CardSetRevision& revision) {
    const auto& profile = revision.settings();
    // A revision without a settings profile writes the literal null rather than an empty object.
    if (!profile) return "null";
    return w::object({{"schema", w::number(profile->schema)},
                      {"firmware", w::string(profile->firmware)},
                      {"settings", w::array(profile->entries, [](const auto& entry) {
                           return w::object({{"key", w::string(entry.key)}, {"value", w::string(entry.value)}});
                       })}});
}

std::string revision(const CardSetRevision& revision) {
    return w::object({{"revision", w::number(revision.revision().get())},
                      {"assignments", assignments(revision)},
                      {"settings", settings(revision)}});
}

}  // namespace tessal_store::card_sets::json
