// Same-run comparisons of a path of the program against its anchor.
#pragma once

// Same-run comparisons. A path of the program ("ours") and its anchor run in
// turns, several times over, each turn one run of both: ours first, then the
// anchor first, and so on (what one leaves behind, such as memory being
// given back, slows the run after it). Each figure is reported with the
// anchor measured beside it, so a busy machine slows both alike:
//
//   ours_ms_median, anchor_ms_median, ours_ms_min, anchor_ms_min
//   ratio_median, ratio_min   (ours / anchor of each pair of turns)
//
// The benchmark's own time is the median of ours. A quick run has fewer
// turns, and the benchmarks take smaller inputs: BENCH_QUICK=1 asks for one
// (the smoke run of the test script). BENCH_RUNS=N asks for N turns.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bench {

inline bool quick() {
  static const bool is_quick = [] {
    const char* value = std::getenv("BENCH_QUICK");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return is_quick;
}

inline int turns() {
  if (const char* value = std::getenv("BENCH_RUNS")) {
    const int n = std::atoi(value);
    if (n > 0) return n;
  }
  return quick() ? 2 : 6;  // as many of each order
}

struct Side {
  // Untimed, before every turn: removes what the last turn left, for one.
  std::function<void()> prepare{};
  // Timed; an error text stops the benchmark.
  std::function<std::expected<void, std::string>()> run;
};

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Register with ->Iterations(1)->UseManualTime(): all turns happen in the one
// iteration.
inline void compare(benchmark::State& state, const Side& ours, const Side& anchor) {
  std::vector<double> ours_ms, anchor_ms, ratios;
  const auto timed = [&](const Side& side) -> std::expected<double, std::string> {
    if (side.prepare) side.prepare();
    const auto start = std::chrono::steady_clock::now();
    auto done = side.run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!done) return std::unexpected(std::move(done.error()));
    return took.count();
  };
  for (auto _ : state) {
    for (int i = 0; i < turns(); ++i) {
      std::expected<double, std::string> a, b;
      if (i % 2 == 0) {
        a = timed(ours);
        if (a) b = timed(anchor);
      } else {
        b = timed(anchor);
        if (b) a = timed(ours);
      }
      if (!a) return state.SkipWithError(("ours: " + a.error()).c_str());
      if (!b) return state.SkipWithError(("anchor: " + b.error()).c_str());
      ours_ms.push_back(*a);
      anchor_ms.push_back(*b);
      ratios.push_back(*a / *b);
    }
    state.SetIterationTime(median(ours_ms) / 1000);
  }
  state.counters["ours_ms_median"] = median(ours_ms);
  state.counters["anchor_ms_median"] = median(anchor_ms);
  state.counters["ours_ms_min"] = std::ranges::min(ours_ms);
  state.counters["anchor_ms_min"] = std::ranges::min(anchor_ms);
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_min"] = std::ranges::min(ratios);
}

}  // namespace corvane::bench
