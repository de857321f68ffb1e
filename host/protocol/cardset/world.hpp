#pragma once
// What one `cardset` request works with: the project domain, through which
// the open document is reached, and the process's registry of card-set
// exports.
#include "host/protocol/card/act.hpp"
#include "host/protocol/cardset/wire_export.hpp"
#include "host/protocol/jobs.hpp"
#include "host/protocol/project/domain.hpp"

#include <memory>

namespace tessal_host::protocol::cardset::world {

using Registry = protocol::jobs::Jobs<wire::export_::Exported>;

// The export registry and the card acts its jobs take.
struct Exports {
    explicit Exports(std::shared_ptr<card::act::CardActs> card_acts)
        : registry("tessal-cardset-export"), acts(std::move(card_acts)) {}
    Registry registry;
    std::shared_ptr<card::act::CardActs> acts;
};

namespace jobs {
// The process's export registry: made on first use, never destroyed (job
// threads may outlive main).
Exports& JOBS();
}  // namespace jobs

struct Context {
    std::shared_ptr<project::ProjectDomain> project;
    Exports& exports;
};

// A context on the process's project domain and export registry.
Context process();

}  // namespace tessal_host::protocol::cardset::world
