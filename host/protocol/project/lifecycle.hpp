#pragma once

namespace tessal_host::protocol::project {

// Called once before the session: opens the untitled reel's project when
// TESSAL_UNTITLED_REEL names a folder. Nothing it meets stops the host.
void start_up();
// Called once after the session, however it ended: autosaves and closes what is open.
void shut_down();

}  // namespace tessal_host::protocol::project
