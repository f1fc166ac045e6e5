// Timing shared by the benchmarks: medians of interleaved runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

constexpr int kRuns = 9;  // the median of these is reported

// Results go here so the compiler cannot drop the work that made them.
inline volatile unsigned char sink;

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds per call of f, timed over a batch of `calls` calls.
template <typename F>
double SecondsPerCall(int calls, F f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

}  // namespace bench
