// The calling thread's CPU clock, and the statistics the benchmarks add to
// Google Benchmark's (the range of the repetitions).
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
inline double maximum(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

}  // namespace bench
