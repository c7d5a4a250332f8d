#include "ForkJoin.h"

#include <tbb/parallel_invoke.h>

void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second,
              const CForkJoinFunction& third, const CForkJoinFunction& fourth) {
    // oneTBB (2021.8) runs the first callable of parallel_invoke on the calling thread and
    // spawns the others.
    tbb::parallel_invoke(
        [&first] { first.run(first.context); }, [&second] { second.run(second.context); },
        [&third] { third.run(third.context); }, [&fourth] { fourth.run(fourth.context); });
}
