#include "zavmeter/engine/ForkJoin.h"

#include <tbb/parallel_invoke.h>

namespace zav::engine {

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

void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second) {
    // Of two functions, oneTBB queues the first and runs the last on the calling thread.
    tbb::parallel_invoke([&first] { first.run(first.context); },
                         [&second] { second.run(second.context); });
}

}  // namespace zav::engine
