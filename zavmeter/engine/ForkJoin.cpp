#include "ForkJoin.h"

#include <tbb/parallel_invoke.h>

void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second,
              const CForkJoinFunction& third, const CForkJoinFunction& fourth) {
    // oneTBB's parallel_invoke of four functions queues the first three, in order, as one
    // task for its workers (the worker that takes it runs the first and queues the next two)
    // and runs the last one on the calling thread, which afterwards helps with whatever is
    // still queued. So the function that must stay here goes last.
    tbb::parallel_invoke(
        [&second] { second.run(second.context); }, [&third] { third.run(third.context); },
        [&fourth] { fourth.run(fourth.context); }, [&first] { first.run(first.context); });
}
