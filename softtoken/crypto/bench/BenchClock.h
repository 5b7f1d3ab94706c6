// What the PFX benches measure a piece of work by: the processor time of
// the thread that does it, and the wall time, the fastest of several rounds
// (a busy spell of the machine only ever adds time).
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace softtoken::bench {

struct Spent {
    double cpu = 1e9;
    double wall = 1e9;
};

inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `work` once and keeps its times in `fastest` when they are lower.
template <class Work>
auto keepFastest(Spent& fastest, Work work)
{
    const double cpu = threadSeconds();
    const auto wall = std::chrono::steady_clock::now();
    const auto result = work();
    fastest.cpu = std::min(fastest.cpu, threadSeconds() - cpu);
    fastest.wall =
        std::min(fastest.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
    return result;
}

} // namespace softtoken::bench
