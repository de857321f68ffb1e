/*
 * Folds one journal's records, in order, into Facts, matches "._" sidecar names against the
 * temporaries still owned, and gives the store a per-slot set of digests read back as matching
 * from every journal of one card. Case is ignored only for A–Z; every other byte must match
 * exactly.
 */
#include "card/journal/facts.hpp"

#include "card/journal/store.hpp"

#include <algorithm>

namespace tessal_card::journal::facts {

namespace {

// Only ASCII A–Z change; all other byte values, including those above 0x7F, pass through whether
// char is signed or not.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Order matters: NameTaken drops only stagings seen before it, so a later staging of the same name
// is owned again. highest_run is a maximum, while tokens keep record order with duplicates. A
// ReadBack counts only with a digest and a match, Written sets completed for good, and other kinds
// are ignored.
Facts Facts::of(std::span<const Record> records) {
    namespace event = record::event;
    Facts facts;
    for (const auto& record : records) {
        if (const auto* run = std::get_if<event::Run>(&record)) {
            facts.highest_run = std::max(facts.highest_run, run->run);
            facts.tokens.push_back(run->token);
        } else if (const auto* staging = std::get_if<event::Staging>(&record)) {
            facts.owned.push_back({staging->temp, staging->run, staging->target});
        } else if (const auto* taken = std::get_if<event::NameTaken>(&record)) {
            // Drops every owned temporary with that name in any ASCII case, whatever run staged
            // it.
            std::erase_if(facts.owned, [&](const OwnedTemp& t) { return same_ignoring_case(t.name, taken->temp); });
        } else if (const auto* back = std::get_if<event::ReadBack>(&record)) {
            if (back->sha256 && back->matches) facts.confirmed.emplace_back(back->target, *back->sha256);
        } else if (std::holds_alternative<event::Written>(record)) {
            facts.completed = true;
        }
    }
    return facts;
}

const OwnedTemp* Facts::owns_sidecar(std::string_view name) const {
    // "._" alone leaves an empty rest, which matches only an owned temporary with an empty name.
    if (name.size() < 2 || !name.starts_with("._") || owned.empty()) return nullptr;
    const std::string_view rest = name.substr(2);
    for (const auto& temp : owned)
        if (same_ignoring_case(rest, temp.name)) return &temp;
    return nullptr;
}

}  // namespace tessal_card::journal::facts

namespace tessal_card::journal::store {

// Journals of_card could not read pass through as unreadable, and its own error is returned.
// Journals whose plan records a different media size are skipped. Confirmed targets without a slot
// are dropped, and each slot's digests form a set, so repeats across journals collapse.
std::expected<WroteOn, JournalError> JournalStore::tessal_wrote_on(std::string_view uuid,
                                                                   std::uint64_t media_bytes) const {
    auto journals = of_card(uuid);
    if (!journals) return std::unexpected(journals.error());
    WroteOn out;
    out.unreadable = std::move(journals->unreadable);
    for (const auto& journal : journals->journals) {
        if (journal.plan.volume.media_bytes != media_bytes) continue;
        for (const auto& [target, digest] : facts::Facts::of(journal.records).confirmed)
            if (auto slot = target.slot()) out.slots[*slot].insert(digest);
    }
    return out;
}

}  // namespace tessal_card::journal::store
