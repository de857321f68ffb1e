#pragma once
// What a card holds now of one plan: a state per planned file, this host's
// temporaries found on it, what else changed, and one outcome that says
// whether the write may go on.
#include "card/plan/slot.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_card::reconcile::outcome {

using plan::slot::Target;
using tessal_store::snapshots::Sha256;

namespace state {
// What the plan expected before the write (or absent, and was absent).
struct Old { bool operator==(const Old&) const = default; };
// The plan's bytes.
struct New { bool operator==(const New&) const = default; };
// Missing or empty, and this host's complete temporary can complete it.
struct Recoverable { std::string temp; bool operator==(const Recoverable&) const = default; };
// It and this host's temporary share a cluster chain.
struct CrossLinked { std::string temp; bool operator==(const CrossLinked&) const = default; };
// Empty, and nothing can complete it.
struct Emptied { bool operator==(const Emptied&) const = default; };
// Anything else: what it holds (none when gone), and the target whose bytes
// those are, when one is found.
struct Changed {
    std::optional<std::pair<std::uint64_t, Sha256>> held;
    std::optional<Target> like;
    bool operator==(const Changed&) const = default;
};
}  // namespace state
using State = std::variant<state::Old, state::New, state::Recoverable, state::CrossLinked, state::Emptied,
                           state::Changed>;

struct TargetReport {
    Target target;
    State state;
    bool operator==(const TargetReport&) const = default;
};

struct TempReport {
    std::string name;
    Target target = Target::settings();
    std::uint64_t size = 0;
    bool complete = false;
    std::optional<std::string> entangled;  // a root file sharing its cluster chain
    bool removable = false;
    bool operator==(const TempReport&) const = default;
};

namespace finding {
struct OtherCard {
    std::string uuid;
    std::uint64_t media_bytes = 0;
    bool operator==(const OtherCard&) const = default;
};
struct Damaged { std::string message; bool operator==(const Damaged&) const = default; };
struct UntouchedChanged {
    std::string name;
    std::optional<Sha256> now;
    bool operator==(const UntouchedChanged&) const = default;
};
struct Appeared { std::string name; bool operator==(const Appeared&) const = default; };
struct ForeignLookalike { std::string name; bool operator==(const ForeignLookalike&) const = default; };
struct TargetSidecar { std::string name; bool operator==(const TargetSidecar&) const = default; };
}  // namespace finding
using Finding = std::variant<finding::OtherCard, finding::Damaged, finding::UntouchedChanged, finding::Appeared,
                             finding::ForeignLookalike, finding::TargetSidecar>;

// Best first.
enum class Outcome : std::uint8_t { Verified, SafeToContinue, Partial, ChangedDestination, AttentionNeeded };
// "verified", "safe to continue", "partial", "changed destination", "attention needed".
std::string_view words(Outcome outcome);
// The first three let the write go on.
inline bool allows_continuing(Outcome outcome) { return outcome <= Outcome::Partial; }

struct Reconciliation {
    std::vector<TargetReport> targets;
    std::vector<TempReport> temps;
    std::vector<std::string> sidecars;
    std::vector<Finding> findings;
    Outcome outcome = Outcome::AttentionNeeded;

    // The reconciliation of a journal that could not be trusted.
    static Reconciliation damaged(std::string message);
    bool operator==(const Reconciliation&) const = default;
};

}  // namespace tessal_card::reconcile::outcome
