#pragma once
// What one journal's records say about the runs of its plan: the run numbers
// and tokens used, the temporaries on the card this host staged and still
// owns, the planned files it read back with the planned bytes, and whether a
// run finished.
#include "card/journal/record.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_card::journal::facts {

using record::Record;
using record::Sha256;
using record::Target;
using record::Token;

// A temporary on the card, as a staging record announced it.
struct OwnedTemp {
    std::string name;
    std::uint32_t run = 0;
    Target target = Target::settings();
    bool operator==(const OwnedTemp&) const = default;
};

struct Facts {
    std::uint32_t highest_run = 0;
    std::vector<Token> tokens;
    std::vector<OwnedTemp> owned;
    std::vector<std::pair<Target, Sha256>> confirmed;
    bool completed = false;

    static Facts of(std::span<const Record> records);
    // The owned temporary whose "._" sidecar `name` is (ASCII case ignored).
    const OwnedTemp* owns_sidecar(std::string_view name) const;
};

// Equal in length and byte for byte once A-Z are lowered.
bool same_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tessal_card::journal::facts
