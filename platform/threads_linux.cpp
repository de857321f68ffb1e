/*
 * Names the calling thread on Linux with pthread_setname_np and drops its error result.
 */
#include "platform/threads.hpp"

#include <pthread.h>

namespace tessal_platform {

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

}  // namespace tessal_platform
