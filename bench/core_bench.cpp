// The core's work on every command, every status request and every worker
// tick, timed per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <variant>

#include "bench/fixture.h"
#include "bench/timing.h"
#include "main/search_keys.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/worker.h"

namespace {

using bench::LinkedGame;
using bench::maximum;
using bench::minimum;
using bench::thread_cpu_us;

// What every command answer and every status event costs: the record built
// under the state mutex and written as JSON.
void BM_BuildStatusAndJson(benchmark::State& state) {
  LinkedGame g(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = vede::write_status_json(vede::build_status(g.app, *g.shared));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildStatusAndJson)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

// A prices table of 15,000 items as the worker writes it (about 630 kB): what
// SyncApp.lua holds once prices have been fetched.
std::string prices_table() {
  std::mt19937_64 random(42);
  std::string line = "VarnokPrices = { at = 1700000000, house = \"Draenor - Alliance\", p = {";
  for (std::uint32_t id = 1; id <= 15'000; ++id) {
    line += "[" + std::to_string(id * 16 + random() % 16) + "]={";
    for (int k = 0; k < 4; ++k) line += (k ? "," : "") + std::to_string(random() % 10'000'000);
    line += "},";
  }
  return line + "} }\n";
}

// A tick with nothing to do: the marker is current and the prices are not due.
// With the schedule "saved" (the default) every tick also runs an unforced
// upload pass, which finds every file unchanged and pushes the status; with
// "manual" the tick ends after the marker and prices checks. Arg 1: whether
// SyncApp.lua holds a prices table.
void quiet_tick(benchmark::State& state, const char* schedule) {
  LinkedGame g(static_cast<int>(state.range(0)));
  g.shared->with([&](vede::AppState& s) { s.config.schedule = schedule; });
  const auto sync = wow::sync_app_lua_path(g.game.string());
  if (state.range(1) != 0)
    testing_support::write_file(sync, testing_support::read_file(sync) + prices_table());
  const auto before = testing_support::read_file(sync);
  // On a linked computer SyncApp.lua was written long before a quiet tick;
  // the worker trusts a file's times only once they are a second old.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The first pass of a process writes the settings; later quiet ones must not.
  vede::run_worker_tick(g.app, g.shared, g.worker);
  const auto settings = testing_support::file_stamp(g.shared->copy().settings_path);
  const auto sync_stamp = testing_support::file_stamp(sync);
  // Beside each tick, out of its timing, one listing of the same folder: the
  // tick's CPU as a number of listings holds across machines.
  double tick_cpu = 0, listing_cpu = 0;
  for (auto _ : state) {
    const double started = thread_cpu_us();
    vede::run_worker_tick(g.app, g.shared, g.worker);
    tick_cpu += thread_cpu_us() - started;
    state.PauseTiming();
    const double listing_started = thread_cpu_us();
    benchmark::DoNotOptimize(wow::list_saved_files(g.game.string()));
    listing_cpu += thread_cpu_us() - listing_started;
    fake_shell::clear_records(g.app);
    state.ResumeTiming();
  }
  state.counters["tick_to_listing"] = tick_cpu / listing_cpu;
  if (testing_support::read_file(sync) != before || testing_support::file_stamp(sync) != sync_stamp)
    state.SkipWithError("the tick wrote SyncApp.lua");
  if (testing_support::file_stamp(g.shared->copy().settings_path) != settings)
    state.SkipWithError("the tick wrote settings.json");
  state.counters["sync_app_bytes"] = static_cast<double>(before.size());
}
void BM_QuietTickSaved(benchmark::State& state) {
  quiet_tick(state, "saved");
}
void BM_QuietTickManual(benchmark::State& state) {
  quiet_tick(state, "manual");
}
BENCHMARK(BM_QuietTickSaved)
    ->ArgsProduct({{10, 50}, {0, 1}})
    ->ArgNames({"accounts", "prices"})
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuietTickManual)
    ->ArgsProduct({{10, 50}, {0, 1}})
    ->ArgNames({"accounts", "prices"})
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->Unit(benchmark::kMicrosecond);

vede::AppState settings_with(std::int64_t entries, const std::string& path) {
  vede::AppState s;
  s.settings_path = path;
  s.config.folder = "/home/user/Games/World of Warcraft/_retail_";
  s.config.account_name = "bench";
  s.config.schedule = "5";
  s.config.last_sync = bench::kNow;
  s.config.last_message = "3 new records uploaded.";
  s.config.hotkey_keys = "Control+Alt+Shift+KeyF";
  for (std::int64_t i = 0; i < entries; ++i)
    s.config.uploaded[*s.config.folder + "/WTF/Account/ACCOUNT" + std::to_string(i) +
                      "/SavedVariables/VarnokVivure.lua"] = "1700000000:" + std::to_string(i);
  return s;
}

void BM_SaveSettings(benchmark::State& state) {
  testing_support::TempDir dir;
  auto s = settings_with(state.range(0), (dir.path / "settings.json").string());
  for (auto _ : state) vede::save_settings(s);
}
BENCHMARK(BM_SaveSettings)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_LoadSettings(benchmark::State& state) {
  testing_support::TempDir dir;
  auto s = settings_with(state.range(0), (dir.path / "settings.json").string());
  vede::save_settings(s);
  for (auto _ : state) {
    auto config = vede::load_settings(s.settings_path);
    if (config.uploaded.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("settings not read back");
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_LoadSettings)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CheckSearchKeys(benchmark::State& state) {
  const std::vector<std::string> texts = {"Ctrl+Alt+Shift+KeyF", "Cmd + Option + KeyK",
                                          "Control+Shift+KeyT", "ctrl+alt+shift+keyf"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = vede::check_search_keys(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CheckSearchKeys);

// A SyncApp.lua of 1 MB: the marker, then a prices line of about 1 MB. The
// reader seeks the key's next occurrence to end the segment, so each call
// scans the whole text.
void BM_ParseNumberAfter1MB(benchmark::State& state) {
  std::string text(wow::kMarkerComment);
  text += wow::marker_line("0.3.0", bench::kNow, bench::kNow - 60);
  text += "VarnokPrices = { at = 1700000000, house = \"Draenor\", p = {";
  for (std::uint32_t id = 1; text.size() < 1'000'000; ++id)
    text += "[" + std::to_string(id) + "]={123456,2345,34,4},";
  text += "} }\n";
  const std::string key = state.range(0) == 0 ? "seen =" : "uploaded =";
  for (auto _ : state) {
    auto n = wow::parse_number_after(text, key);
    if (!n) state.SkipWithError("no number");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNumberAfter1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ListSavedFiles(benchmark::State& state) {
  LinkedGame g(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    auto files = wow::list_saved_files(g.game.string());
    if (files.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("listing");
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_ListSavedFiles)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
