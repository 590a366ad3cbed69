// What the sandbox of runs nobody approved adds to a start: /bin/true run
// confined to a project (in the namespace sandbox where this machine gives
// one, with Landlock inside) against the same start unconfined. Goal: under
// 15 ms more per run.
#include "common/process.hpp"
#include "common/sandbox.hpp"
#include "compare.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

using namespace corvane;

int starts() {
  return bench::quick() ? 5 : 40;
}

std::expected<void, std::string> start_many(const process::Options& options) {
  for (int i = 0; i < starts(); ++i) {
    auto result = process::run(options);
    if (!result) return std::unexpected(result.error());
    if (result->exit_code != 0) return std::unexpected("/bin/true failed");
  }
  return {};
}

void BM_ConfinedStartVsPlain(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return state.SkipWithError("mkdtemp failed");
  std::filesystem::create_directories(root + "/project/.corvane");
  std::filesystem::create_directories(root + "/tmp");
  const sandbox::Boundary boundary{.project = root + "/project",
                                   .private_tmp = root + "/tmp",
                                   .read_only = {root + "/project/.corvane"}};
  const process::Options plain{.program = "/bin/true", .cwd = root + "/project"};
  process::Options confined = plain;
  confined.confine = boundary;

  const bench::Side ours{.run = [&] { return start_many(confined); }};
  const bench::Side anchor{.run = [&] { return start_many(plain); }};
  bench::compare(state, ours, anchor);
  state.counters["added_ms_per_run"] =
      (state.counters["ours_ms_median"] - state.counters["anchor_ms_median"]) / starts();
  state.counters["namespace"] = sandbox::mode() == sandbox::Mode::kNamespace ? 1 : 0;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_ConfinedStartVsPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
