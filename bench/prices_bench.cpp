// A prices answer of 15,000 and 100,000 items: read, filtered and written into
// SyncApp.lua, by the current step and by the one first built (the reference
// kept in tests/support), against the same document parsed alone by simdjson
// (the floor) and by nlohmann; and the whole worker tick that fetches it from
// the loopback site. The floor depends on the processor's vector unit: the
// run's context names simdjson's choice and the processor's AVX2 and AVX-512.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>

#include "base/utf8.h"
#include "bench/fixture.h"
#include "main/worker.h"
#include "site/prices.h"
#include "support/reference_prices.h"
#include "support/scoped_env.h"
#include "support/test_site.h"

namespace {

std::string vector_unit() {
  const std::pair<const char*, bool> flags[] = {
      {"avx2", __builtin_cpu_supports("avx2")},
      {"avx512f", __builtin_cpu_supports("avx512f")},
      {"avx512bw", __builtin_cpu_supports("avx512bw")},
      {"avx512vbmi2", __builtin_cpu_supports("avx512vbmi2")}};
  std::string text;
  for (const auto& [name, has] : flags)
    text += std::string(text.empty() ? "" : ", ") + name + (has ? " yes" : " no");
  return text;
}

const bool kContextAdded = [] {
  const simdjson::implementation* simd = simdjson::get_active_implementation();
  benchmark::AddCustomContext("simdjson", simd->name() + " (" + simd->description() + ")");
  benchmark::AddCustomContext("cpu_vector_flags", vector_unit());
  return true;
}();

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// An answer as the site might send it: five prices per item, the ids in no
// order, or ascending as a serialiser that sorts its keys writes them.
std::string prices_answer(std::int64_t items, std::uint64_t at, bool ascending = false) {
  std::mt19937_64 random(42);
  std::vector<std::string> ids;
  for (std::int64_t i = 0; i < items; ++i) ids.push_back(std::to_string(1 + random() % 250'000));
  if (ascending) std::sort(ids.begin(), ids.end());
  std::string body =
      R"({"house":"Draenor - Alliance","at":)" + std::to_string(at) + R"(,"prices":{)";
  for (const std::string& id : ids) {
    if (body.back() != '{') body += ',';
    body += '"' + id + "\":[";
    for (int k = 0; k < 5; ++k) body += (k ? "," : "") + std::to_string(random() % 10'000'000);
    body += ']';
  }
  return body + "}}";
}

// The prices step after the answer arrived: read the record, read the file,
// keep the head, write the table, replace the file when it changed.
template <typename AppendLine>
bool write_into(const std::string& path, AppendLine append_line) {
  auto text = wow::read_utf8_file(path);
  if (!text) return false;
  std::string_view head(*text);
  head = head.substr(0, head.find(wow::kPricesKey));
  std::string out(base::trim_white_space_end(head));
  out += '\n';
  append_line(out);
  return out == *text || wow::replace_existing_file(path, out);
}

bool write_prices(const std::string& body, const std::string& path) {
  auto read = site::read_prices(body);
  return read && write_into(path, [&](std::string& out) { wow::append_prices_line(out, *read); });
}

// The same with the reference reader and writer.
bool write_prices_before(const std::string& body, const std::string& path) {
  auto prices = testing_support::reference_read_prices(body);
  return prices && write_into(path, [&](std::string& out) {
           out += testing_support::reference_prices_line(*prices);
         });
}

template <bool (*step)(const std::string&, const std::string&)>
void BM_PricesReadFilterWrite(benchmark::State& state) {
  bench::LinkedGame g(1);
  const auto path = wow::sync_app_lua_path(g.game.string());
  // Two answers that differ in their time, so every call rewrites the file.
  const bool ascending = state.range(1) != 0;
  const std::string bodies[2] = {prices_answer(state.range(0), 1, ascending),
                                 prices_answer(state.range(0), 2, ascending)};
  std::size_t i = 0;
  const long faults = minor_faults();
  for (auto _ : state)
    if (!step(bodies[i++ % 2], path)) state.SkipWithError("not written");
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults),
                                                     benchmark::Counter::kAvgIterations);
  state.counters["answer_bytes"] = static_cast<double>(bodies[0].size());
  state.counters["file_bytes"] = static_cast<double>(testing_support::read_file(path).size());
}
BENCHMARK(BM_PricesReadFilterWrite<write_prices>)
    ->Name("BM_PricesReadFilterWrite")
    ->ArgsProduct({{15'000, 100'000}, {0, 1}})
    ->ArgNames({"items", "ascending"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PricesReadFilterWrite<write_prices_before>)
    ->Name("BM_PricesReadFilterWriteBefore")
    ->ArgsProduct({{15'000, 100'000}, {0, 1}})
    ->ArgNames({"items", "ascending"})
    ->Unit(benchmark::kMillisecond);

// The step once in a process that has not run it yet, as the program's after
// a long idle (its free heap given back to the system): each iteration forks,
// trims the heap in the child and times one call there. Time, CPU time and
// page faults are the child's.
void BM_PricesReadFilterWriteFresh(benchmark::State& state) {
  bench::LinkedGame g(1);
  const auto path = wow::sync_app_lua_path(g.game.string());
  const std::string bodies[2] = {prices_answer(state.range(0), 1),
                                 prices_answer(state.range(0), 2)};
  struct Sample {
    double wall = 0, cpu = 0;
    long faults = 0;
    bool written = false;
  };
  double cpu = 0, faults = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& body = bodies[i++ % 2];
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      malloc_trim(0);
      Sample sample;
      timespec cpu_start{}, cpu_end{};
      const long faults_start = minor_faults();
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
      const auto start = std::chrono::steady_clock::now();
      sample.written = write_prices(body, path);
      sample.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
      sample.faults = minor_faults() - faults_start;
      sample.cpu = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
                   static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) * 1e-9;
      const bool sent = write(fds[1], &sample, sizeof sample) == sizeof sample;
      _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    Sample sample;
    const bool got = child > 0 && read(fds[0], &sample, sizeof sample) == sizeof sample;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (!got || !sample.written) {
      state.SkipWithError("not written");
      break;
    }
    state.SetIterationTime(sample.wall);
    cpu += sample.cpu;
    faults += static_cast<double>(sample.faults);
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["page_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PricesReadFilterWriteFresh)
    ->Arg(15'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The part of the above that is the answer's reader alone.
void BM_PricesReadOnly(benchmark::State& state) {
  const std::string body = prices_answer(state.range(0), 1);
  for (auto _ : state) {
    auto read = site::read_prices(body);
    if (!read) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_PricesReadOnly)->Arg(15'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The step without the file: the answer read and the line built in memory.
void BM_PricesReadAndLine(benchmark::State& state) {
  const std::string body = prices_answer(state.range(0), 1);
  for (auto _ : state) {
    auto read = site::read_prices(body);
    if (!read) state.SkipWithError("unreadable");
    std::string line;
    wow::append_prices_line(line, *read);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_PricesReadAndLine)->Arg(15'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The floor: simdjson's DOM parse of the same document, the parser and the
// padded copy of the document made once; with the implementation simdjson
// picks for this processor, then with each one it can run here (the label
// names it).
constexpr const char* kSimdjsonUnits[] = {"", "icelake", "haswell", "westmere", "fallback"};

void BM_PricesSimdjsonParseOnly(benchmark::State& state) {
  const simdjson::implementation* picked = simdjson::get_active_implementation();
  const simdjson::implementation* unit = picked;
  if (state.range(1) != 0) {
    unit = simdjson::get_available_implementations()[kSimdjsonUnits[state.range(1)]];
    if (!unit || !unit->supported_by_runtime_system()) {
      state.SkipWithError("not run by this processor");
      return;
    }
  }
  simdjson::get_active_implementation() = unit;
  const simdjson::padded_string body(prices_answer(state.range(0), 1));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(body);
    if (doc.error()) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(doc);
  }
  simdjson::get_active_implementation() = picked;
  state.SetLabel(unit->name());
}
BENCHMARK(BM_PricesSimdjsonParseOnly)
    ->ArgsProduct({{15'000, 100'000}, {0}})
    ->ArgsProduct({{15'000}, {1, 2, 3, 4}})
    ->ArgNames({"items", "unit"})
    ->Unit(benchmark::kMillisecond);

// The step and the floor timed call by call on the same document, one after
// the other in each iteration, so that both see the same load: timed as two
// separate benchmarks on a shared machine their ratio swings by 2x. The
// counters are the CPU time of each per call and the ratio of their sums.
void BM_PricesStepAgainstSimdjson(benchmark::State& state) {
  bench::LinkedGame g(1);
  const auto path = wow::sync_app_lua_path(g.game.string());
  const std::string bodies[2] = {prices_answer(state.range(0), 1),
                                 prices_answer(state.range(0), 2)};
  const simdjson::padded_string padded[2] = {simdjson::padded_string(bodies[0]),
                                             simdjson::padded_string(bodies[1])};
  simdjson::dom::parser parser;
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  double step = 0, floor = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % 2;
    const double start = cpu_now();
    if (!write_prices(bodies[k], path)) state.SkipWithError("not written");
    const double middle = cpu_now();
    auto doc = parser.parse(padded[k]);
    if (doc.error()) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(doc);
    step += middle - start;
    floor += cpu_now() - middle;
  }
  state.counters["step_ms"] = benchmark::Counter(step * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["simdjson_ms"] =
      benchmark::Counter(floor * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = floor > 0 ? step / floor : 0;
  state.SetLabel(simdjson::get_active_implementation()->name());
}
BENCHMARK(BM_PricesStepAgainstSimdjson)
    ->Arg(15'000)
    ->Arg(100'000)
    ->ArgNames({"items"})
    ->Unit(benchmark::kMillisecond);

void BM_PricesJsonParseOnly(benchmark::State& state) {
  const std::string body = prices_answer(state.range(0), 1);
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_PricesJsonParseOnly)->Arg(15'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The worker's tick when prices are due: the request to the loopback site, the
// answer read, the file rewritten.
void BM_PricesTickFromLoopbackSite(benchmark::State& state) {
  testing_support::TestSite site;
  testing_support::ScopedEnv env("VARNOK_SITE", site.base());
  // Answers that differ in their time, so every tick rewrites the file.
  const std::string bodies[2] = {prices_answer(state.range(0), 1),
                                 prices_answer(state.range(0), 2)};
  std::atomic<std::size_t> served{0};
  site.answer_with("/api/v1/sync/prices", [&](const testing_support::ReceivedRequest&) {
    return testing_support::json_reply(200, bodies[served++ % 2]);
  });
  bench::LinkedGame g(1);
  g.shared->with([](vede::AppState& s) { s.config.schedule = "manual"; });
  for (auto _ : state) {
    g.shared->with([](vede::AppState& s) { s.prices_at = 0; });  // due
    vede::run_worker_tick(g.app, g.shared, g.worker);
    state.PauseTiming();
    site.clear_requests();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PricesTickFromLoopbackSite)
    ->Arg(15'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
