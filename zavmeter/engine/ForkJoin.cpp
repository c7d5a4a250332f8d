#include "ForkJoin.h"

#include <tbb/task_group.h>

void ForkJoin(const CForkJoinFunction& first, const CForkJoinFunction& second,
              const CForkJoinFunction& third, const CForkJoinFunction& fourth) {
    // tbb::parallel_invoke does not keep any of its functions on the calling thread (oneTBB
    // 2021.8 mostly hands the first one to a worker too). A task group does: the other three
    // are queued in order, the first runs here, then the wait runs whatever no worker took.
    tbb::task_group group;
    group.run([&second] { second.run(second.context); });
    group.run([&third] { third.run(third.context); });
    group.run([&fourth] { fourth.run(fourth.context); });
    first.run(first.context);
    group.wait();
}
