// The upload pass sending 20 saved files of 6,000,000 bytes to the loopback
// test site, against curl(1) posting the same 20 files to the same site in
// one run. Both are timed on the wall clock; the site's own work is the same.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include "bench/fixture.h"
#include "support/scoped_env.h"
#include "support/test_site.h"

// The process's own environment, handed unchanged to curl by posix_spawnp.
extern char** environ;

namespace {

constexpr int kFiles = 20;
constexpr std::size_t kBytes = 6'000'000;
constexpr const char* kUploadPath = "/api/v1/vivure/upload";

// Members are built in declaration order, so the site exists before env reads site.base().
struct UploadSite {
  testing_support::TestSite site;
  testing_support::ScopedEnv env{"VARNOK_SITE", site.base()};
  bench::LinkedGame game{kFiles, kBytes};
  // Every POST to the upload path gets the same 200 answer, so neither benchmark depends on
  // earlier uploads.
  UploadSite() { site.answer(kUploadPath, testing_support::json_reply(200, R"({"new":0})")); }

  bool all_received() const {
    auto seen = site.requests_to(kUploadPath);
    // Only the count and the last body's size are compared, not every body.
    return seen.size() == kFiles && seen.back().body.size() == kBytes;
  }
};

void BM_UploadPass20x6MB(benchmark::State& state) {
  UploadSite s;
  for (auto _ : state) {
    vede::upload_saved_files(s.game.app, s.game.shared, true, false);
    // The check and the resets are kept out of the timing. Without clear_requests, a second pass
    // would leave 40 requests and fail the count.
    state.PauseTiming();
    if (!s.all_received()) state.SkipWithError("not every file arrived");
    s.site.clear_requests();
    fake_shell::clear_records(s.game.app);
    state.ResumeTiming();
  }
  // For example, 5 iterations give 5 × 20 × 6,000,000 = 600,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kBytes));
}
BENCHMARK(BM_UploadPass20x6MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl20x6MB(benchmark::State& state) {
  UploadSite s;
  std::vector<std::string> args = {"curl", "--silent", "--show-error", "--fail"};
  for (const auto& file : wow::list_saved_files(s.game.game.string())) {
    // The first file finds only the 4 base options and gets no --next. Later files do, so one curl
    // run makes 20 separate transfers of 4 + 20 × 9 + 19 = 203 arguments.
    if (args.size() > 4) args.push_back("--next");
    for (std::string a :
         {"--output", "/dev/null", "--header", "Authorization: Bearer vvk_bench-key", "--header",
          "Content-Type: text/plain", "--data-binary"})
      args.push_back(a);
    args.push_back("@" + file.path);
    args.push_back(s.site.base() + kUploadPath);
  }
  std::vector<char*> argv;
  // The pointers point into args' strings, so args must not change after this. argv ends with the
  // null that posix_spawnp needs.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // Spawning and waiting are timed, so curl's start-up counts. With --fail, an HTTP error gives
    // a non-zero status.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0)
      state.SkipWithError("curl failed");
    state.PauseTiming();
    if (!s.all_received()) state.SkipWithError("not every file arrived");
    s.site.clear_requests();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kBytes));
}
BENCHMARK(BM_Curl20x6MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
