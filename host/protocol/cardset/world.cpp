/*
 * Makes the process-wide export registry once and pairs it with the project domain.
 */
#include "host/protocol/cardset/world.hpp"

namespace tessal_host::protocol::cardset::world {

Exports& jobs::JOBS() {
    static auto* exports = new Exports(card::act::process::ACTS());
    return *exports;
}

Context process() { return Context{project::DOMAIN(), jobs::JOBS()}; }

}  // namespace tessal_host::protocol::cardset::world
