#pragma once

namespace tessal_host {

// The whole process: arguments, the session on stdin/stdout, shut-down.
// Returns the exit status.
int run_process(int argc, char** argv);

}  // namespace tessal_host
