#include "host/protocol/project/lifecycle.hpp"

namespace tessal_host::protocol::project {

// The project domain does not exist in this build yet: there is no document to
// open at start or to save and close at the end.
void start_up() {}
void shut_down() {}

}  // namespace tessal_host::protocol::project
