#pragma once

#include <cstddef>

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

//! The runtime's parallel loop: body(context, i) for every i in [0, n), each as a task of its
//! own that any idle thread may take, the caller included; returns when all have run.
void ParallelFor(size_t n, void (*body)(const void* context, size_t i), const void* context);
