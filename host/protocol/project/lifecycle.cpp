#include "host/protocol/project/lifecycle.hpp"

#include "host/protocol/project/domain.hpp"

#include <cstdlib>

namespace tessal_host::protocol::project {

void start_up() {
    const char* value = std::getenv("TESSAL_UNTITLED_REEL");
    // Without the variable the domain is made only when something needs it.
    if (value == nullptr || *value == '\0') return;
    (void)DOMAIN()->start_up();
}

void shut_down() { DOMAIN()->shut_down(); }

}  // namespace tessal_host::protocol::project
