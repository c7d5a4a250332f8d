#pragma once

namespace zav::engine {

//! One function of a fork-join call: run(context).
struct CForkJoinFunction {
    void (*run)(const void* context);
    const void* context;
};

//! The task runtime's fork-join call over four functions; returns when all four have run.
//! The first runs on the calling thread; the others are queued for the runtime's workers,
//! and the caller runs any that no worker has taken. A worker starts with the second and
//! goes on with the third; the caller, once the first is done, takes the fourth first.
//!
//! This is the only code that includes the runtime's headers. A ThreadSanitizer build
//! leaves this file uninstrumented, like the runtime library itself, so the runtime's task
//! bookkeeping is invisible to the sanitizer as a whole; callers mark the hand-over of
//! their own data (see CTestEngine::RunBlock).
void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second,
              const CForkJoinFunction& third, const CForkJoinFunction& fourth);

//! The runtime's fork-join call over two functions: `second` runs on the calling thread,
//! `first` is queued for an idle worker and run by the caller afterwards if none took it.
void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second);

}  // namespace zav::engine
