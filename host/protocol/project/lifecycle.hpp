#pragma once
// The two steps the process runs around its session: reopening the untitled
// reel kept at the last stop, and the last autosave and release at the end.

namespace tessal_host::protocol::project {

// Called once before the session: when TESSAL_UNTITLED_REEL names a folder,
// puts the untitled reel kept there on offer as a recovery. Nothing it meets
// stops the host.
void start_up();
// Called once after the session, however it ended: autosaves once more and
// releases the document, leaving its folder closed on disk.
void shut_down();

}  // namespace tessal_host::protocol::project
