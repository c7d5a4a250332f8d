#include "platform/thread/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux the nice value is a property of each thread, addressed by its thread id.
    int nice = 0;
    switch (priority) {
        case ThreadPriority::BelowNormal:
            nice = 2;
            break;
        case ThreadPriority::Normal:
            nice = 0;
            break;
        case ThreadPriority::AboveNormal:
            nice = -2;
            break;
    }
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, nice) == 0;
}
