// The upload pass, the worker and the settings when things go wrong: a site
// that fails every file or misbehaves, a process killed while it writes, a
// disk that takes no more bytes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "main/app_fixture.h"
#include "main/pass_fixture.h"
#include "main/settings.h"
#include "main/upload.h"
#include "main/worker.h"
#include "site/http.h"
#include "support/raw_server.h"
#include "wow/game_fixture.h"
#include "wow/saved_files.h"
#include "wow/sync_app.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pass_test::kNow;
using testing_support::json_reply;
using testing_support::read_file;
using testing_support::Reply;
using testing_support::write_file;
using vede::AppState;

namespace {

// Expected error when the site cannot be reached or its answer is not HTTP, as in the redirect
// loop and raw-server cases.
const std::string kCouldNotReach =
    "Could not reach " + site::display_name() + ". Check your internet connection.";
// Expected error when an answer arrives but cannot be read, as with the body broken off partway.
const std::string kUnreadable =
    site::display_name() + " sent an answer this app did not understand.";

// Runs `body` in a child process and returns its wait status. The child ends
// with _exit, so nothing of the test's own state is torn down twice.
int in_child(const std::function<int()>& body) {
  // The child's exit status is what body returned, passed to _exit. The parent blocks until the
  // child ends.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  // Sorted, so comparing with an expected list does not depend on the directory's order.
  std::sort(out.begin(), out.end());
  return out;
}

// Upload-pass tests on the shared pass fixture, with helpers to add saved files and run a pass.
class Faults : public pass_test::PassFixture {
 protected:
  // Saved files for `count` accounts, the first one the newest.
  std::vector<std::string> add_files(int count) {
    std::vector<std::string> paths;
    // Account names run ACCOUNT100, ACCOUNT101 and so on. File i is timed kNow - 60 - i, so every
    // file is at least a minute old and index 0 is the newest.
    for (int i = 0; i < count; ++i) {
      paths.push_back(wow_test::add_saved_file(game, "ACCOUNT" + std::to_string(100 + i),
                                               "VarnokVivureDB = {" + std::to_string(i) + "}\n",
                                               static_cast<std::time_t>(kNow - 60 - i))
                          .string());
    }
    return paths;
  }
  void pass(bool force = false) { vede::upload_saved_files(app, shared, force, true); }
  // Counts upload requests the test site has received since it was last cleared.
  std::size_t uploads() const { return site.requests_to(pass_test::kUploadPath).size(); }
};

TEST_F(Faults, A500StormKeepsOneErrorAndLosesNothing) {
  const auto paths = add_files(50);
  std::atomic<int> served{0};
  site.answer_with(pass_test::kUploadPath, [&](const testing_support::ReceivedRequest&) {
    // The counter is put in each error text, so the test can tell which failure's text is kept.
    // With 50 files the texts run from storm 0 to storm 49.
    return json_reply(500, R"({"error":"storm )" + std::to_string(served++) + "\"}");
  });
  // A message from before the pass, which a failed pass must leave in place.
  edit([](AppState& s) { s.config.last_message = "2 new records uploaded."; });
  pass();

  AppState s = state();
  EXPECT_EQ(uploads(), 50u);
  EXPECT_EQ(s.error, "storm 49");  // the last file's text, once
  // A failed pass sets retry_at 300 seconds after now.
  EXPECT_EQ(s.retry_at, kNow + 300);
  EXPECT_TRUE(s.config.uploaded.empty());
  EXPECT_EQ(s.config.last_sync, std::nullopt);
  EXPECT_EQ(s.config.last_message, "2 new records uploaded.");
  // The settings on disk equal the settings in memory.
  EXPECT_TRUE(vede::load_settings(s.settings_path) == s.config);
  // The whole pass pushes one status event, not one per failed file.
  EXPECT_EQ(status_events(), 1u);

  // Once the site is back, the next unforced pass sends every file.
  site.clear_requests();
  site.answer(pass_test::kUploadPath, json_reply(200, R"({"new":1})"));
  // Now has reached retry_at, so the unforced pass runs despite the earlier back-off.
  now = kNow + 300;
  pass();
  s = state();
  EXPECT_EQ(uploads(), 50u);
  EXPECT_EQ(s.config.uploaded.size(), 50u);
  for (const auto& p : paths) EXPECT_EQ(s.config.uploaded.count(p), 1u) << p;
  EXPECT_EQ(s.error, std::nullopt);
  // Fifty files, each answered with {"new":1}, add up to 50.
  EXPECT_EQ(s.config.last_message, "50 new records uploaded.");
}

TEST_F(Faults, MisbehavingSiteFailsTheFileAndRecordsNothing) {
  add_files(1);
  Reply cut = json_reply(200, R"({"new":12345678})");
  // The reply is broken off partway, so the body cannot be parsed.
  cut.cut_after = 5;
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::string error;
  };
  // Answers anything with text that is not an HTTP response.
  testing_support::RawServer garbage("this is not HTTP\r\n\r\n");
  const std::vector<Case> cases = {
      {"answer broken off mid-body", [&] { site.answer(pass_test::kUploadPath, cut); },
       kUnreadable},
      {"redirect loop",
       [&] {
         site.answer(pass_test::kUploadPath,
                     testing_support::redirect_reply(302, pass_test::kUploadPath));
       },
       kCouldNotReach},
  };
  for (const auto& c : cases) {
    c.set_up();
    // Clearing retry_at gives each case the same starting point; the pass is also forced.
    edit([](AppState& s) { s.retry_at = 0; });
    pass(true);
    AppState s = state();
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_EQ(s.retry_at, kNow + 300) << c.what;
    EXPECT_TRUE(s.config.uploaded.empty()) << c.what;
  }
  // One request for the broken-off answer plus five for the redirect loop.
  EXPECT_EQ(uploads(), 1u + 5u);  // the loop gives up on its fifth request

  // From here the site address points at the raw server, until the end of the test.
  testing_support::ScopedEnv to_garbage("VARNOK_SITE", garbage.base());
  edit([](AppState& s) { s.retry_at = 0; });
  pass(true);
  EXPECT_EQ(state().error, kCouldNotReach);
  EXPECT_EQ(state().retry_at, kNow + 300);
  // A single connection shows the pass did not retry on a malformed answer.
  EXPECT_EQ(garbage.connections(), 1);
}

TEST_F(Faults, PricesThatNeverArriveWholeLeaveSyncAppAlone) {
  const fs::path sync = wow::sync_app_lua_path(game.string());
  // A sync-app file with its marker and a small price table, which must survive byte for byte.
  const std::string text = std::string(wow::kMarkerComment) +
                           wow::marker_line("0.3.0", kNow, std::nullopt) +
                           "VarnokPrices = { at = 1, house = \"\", p = {[1]={2},} }\n";
  write_file(sync, text);
  edit([](AppState& s) { s.config.schedule = "manual"; });
  Reply cut = json_reply(200, R"({"at":2,"prices":{"5":[6]}})");
  cut.cut_after = 10;
  site.answer(pass_test::kPricesPath, cut);
  // A header that is well formed except for a length that is not a number.
  testing_support::RawServer garbage("HTTP/1.1 200 OK\r\nContent-Length: nope\r\n\r\n{}");

  // The same tick is run once against the broken-off answer and once against the raw server.
  for (const std::string& base : {site.base(), garbage.base()}) {
    testing_support::ScopedEnv env("VARNOK_SITE", base);
    edit([](AppState& s) { s.prices_at = 0; });
    // A fresh WorkerMemory, so the first round leaves nothing behind for the second.
    vede::WorkerMemory memory;
    vede::run_worker_tick(app, shared, memory);
    // A failed price fetch leaves the sync-app file untouched. prices_at is still set to now and
    // no error is shown.
    EXPECT_EQ(read_file(sync), text) << base;
    EXPECT_EQ(state().prices_at, kNow) << base;
    EXPECT_EQ(state().error, std::nullopt) << base;
  }
  // Each source was asked once.
  EXPECT_EQ(site.requests_to(pass_test::kPricesPath).size(), 1u);
  EXPECT_EQ(garbage.connections(), 1);
}

// A settings file with many entries, so that writing it takes a while.
vede::AppState big_settings(const std::string& path, const std::string& tag) {
  vede::AppState s;
  s.settings_path = path;
  s.config.last_message = tag;
  // 3000 entries make the file big enough that a kill can land in the middle of a write.
  for (int i = 0; i < 3000; ++i)
    s.config.uploaded["/games/WTF/Account/A" + std::to_string(i) + "/VarnokVivure.lua"] = tag;
  return s;
}

TEST_F(Faults, KilledWhileSavingSettingsLeavesAWholeFile) {
  const std::string path = (dir.path / "conf" / "settings.json").string();
  // The two tags differ in length, so a mixed or cut-off file cannot equal either text.
  vede::AppState a = big_settings(path, "1700000000:1");
  vede::AppState b = big_settings(path, "1700000001:22");
  const std::string text_a = vede::settings_text(a.config);
  const std::string text_b = vede::settings_text(b.config);
  // Saving a first means a whole file exists before any child is killed.
  vede::save_settings(a);

  // Kill a process that saves over and over at moments spread over its writes.
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = ::fork();
    // The child alternates between b and a forever; only SIGKILL ends it.
    if (pid == 0) {
      for (;;) {
        vede::save_settings(b);
        vede::save_settings(a);
      }
    }
    // The delay grows from 300 µs in round 0 to 8000 µs in round 11, spreading the kill over the
    // writes.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now_text = read_file(path);
    // The file must be exactly one whole text, never a mix or a cut-off copy.
    ASSERT_TRUE(now_text == text_a || now_text == text_b)
        << "round " << round << ": a file of " << now_text.size() << " bytes";
  }
  // A killed writer may leave its unfinished temporary file; the next save still works.
  vede::save_settings(b);
  EXPECT_TRUE(vede::load_settings(path) == b.config);
}

// A sync-app rewrite interrupted by SIGKILL must never leave a partial file.
TEST_F(Faults, KilledWhileRewritingSyncAppLeavesAWholeFile) {
  const fs::path sync = wow::sync_app_lua_path(game.string());
  std::string prices = "VarnokPrices = { at = 1, house = \"Draenor\", p = {";
  // Entries are added until the table passes 2,000,000 characters, so a rewrite lasts long enough
  // to be interrupted.
  for (int id = 1; prices.size() < 2'000'000; ++id)
    prices += "[" + std::to_string(id) + "]={123456,789,10,11},";
  prices += "} }\n";
  write_file(sync, std::string(wow::kMarkerComment) + wow::marker_line("0.3.0", 1, kNow) + prices);
  edit([](AppState& s) {
    s.config.schedule = "manual";
    s.config.last_sync = kNow;
  });

  for (int round = 0; round < 12; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Every tick finds the marker a day old and rewrites the file.
      std::uint64_t seen = kNow;
      // Each call to the clock adds 86400 seconds to seen. The child's own shared state starts as
      // a copy of the fixture's state.
      auto days = std::make_shared<vede::SharedState>(seams_at([&] { return seen += 86400; }));
      days->with([&](AppState& s) { s = state(); });
      vede::WorkerMemory memory;
      for (;;) vede::run_worker_tick(app, days, memory);
    }
    // The kill comes 500 µs after the fork in round 0 and 17000 µs after it in round 11.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 1500 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    const std::string text = read_file(sync);
    // The seen value depends on how many rewrites the child finished, so it is read back.
    // Everything else must match exactly.
    const auto seen = wow::parse_number_after(text, "seen =");
    ASSERT_TRUE(seen.has_value()) << "round " << round;
    EXPECT_EQ(text,
              std::string(wow::kMarkerComment) + wow::marker_line("0.3.0", *seen, kNow) + prices)
        << "round " << round;
  }
}

TEST_F(Faults, FullDiskKeepsTheSettingsInMemoryAndTheOldFileOnDisk) {
  add_files(1);
  site.answer(pass_test::kUploadPath, json_reply(200, R"({"new":3})"));
  // Saving first puts a known file on disk for the comparison at the end.
  shared->with([](AppState& s) { vede::save_settings(s); });
  const std::string old_text = read_file(dir.path / "settings.json");

  // The child may write no more than 64 bytes to any file: every save fails
  // with EFBIG, as on a full disk (SIGXFSZ ignored, so the write just fails).
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The soft and hard limits are both 64 bytes, so the child cannot raise them again.
    rlimit limit{64, 64};
    // Exit codes 10 and 11 tell the parent which step failed.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    pass();
    AppState s = state();
    if (s.config.uploaded.size() != 1 || s.config.last_message != "3 new records uploaded.")
      return 11;
    pass();  // unforced: the file counts as sent, from the settings in memory
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's passes reach the same test site. One upload in total shows the second pass sent
  // nothing.
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(read_file(dir.path / "settings.json"), old_text);
  // Only the game folder and the settings file are left in the folder.
  EXPECT_EQ(files_in(dir.path), (std::vector<fs::path>{"_forever_", "settings.json"}))
      << "a temporary file was left behind";
}

// Full-disk tests on a whole started app, called through its page commands.
class FullDisk : public app_test::AppFixture {};

TEST_F(FullDisk, ACommandsChangeStaysInForceWhenTheSettingsCannotBeWritten) {
  shell::App& app = start();
  // This change is saved while writes still work, so the file on disk holds "manual".
  ASSERT_TRUE(fake_shell::call(app, "set_schedule", {{"schedule", "manual"}}).resolved());
  const std::string old_text = read_file(settings_path());

  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    // In the child, saving fails, yet the command still resolves with the new schedule and
    // get_status reports it.
    auto changed = fake_shell::call(app, "set_schedule", {{"schedule", "5"}});
    if (!changed.resolved() || changed.json()["schedule"] != "5") return 11;
    auto later = fake_shell::call(app, "get_status");
    if (!later.resolved() || later.json()["schedule"] != "5") return 12;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file written before the child ran is unchanged.
  EXPECT_EQ(read_file(settings_path()), old_text);
  // The config folder holds only the settings file, with no temporary file left over.
  EXPECT_EQ(files_in(config_), std::vector<fs::path>{"settings.json"});
}

}  // namespace
