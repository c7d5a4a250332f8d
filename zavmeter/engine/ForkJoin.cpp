#include "ForkJoin.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second,
              const CForkJoinFunction& third, const CForkJoinFunction& fourth) {
    // oneTBB's parallel_invoke of four functions runs the last one on the calling thread and
    // hands the first three to its workers as one task: the worker that takes it queues the
    // third and then the second and runs the first; afterwards it takes the second back from
    // its own queue, while an idle thread, the caller when it is done, steals the third. So
    // the function that must stay here goes last.
    tbb::parallel_invoke(
        [&second] { second.run(second.context); }, [&third] { third.run(third.context); },
        [&fourth] { fourth.run(fourth.context); }, [&first] { first.run(first.context); });
}

void ParallelFor(size_t n, void (*body)(const void* context, size_t i), const void* context) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [body, context](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) {
                body(context, i);
            }
        },
        tbb::simple_partitioner());
}
