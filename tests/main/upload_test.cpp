// The upload pass against the loopback test site and the fake shell, in a
// temporary game folder, with a test clock.
#include "main/upload.h"
#include "main/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "main/pass_fixture.h"
#include "site/http.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "wow/game_fixture.h"
#include "wow/saved_files.h"

namespace fs = std::filesystem;
using testing_support::json_reply;
using testing_support::Reply;
using vede::AppState;

namespace {

using pass_test::kKey;
using pass_test::kNow;
constexpr const char* kPath = pass_test::kUploadPath;
// This is the error text expected after a 401, both in the state and in the pushed status.
constexpr const char* kRemoved =
    "This computer was removed from your varnok account. Link it again to keep uploading.";

// For example, answer_new(3) replies 200 with {"new":3}.
Reply answer_new(int count) {
  return json_reply(200, "{\"new\":" + std::to_string(count) + "}");
}
// The text is placed inside the JSON string unescaped, so callers pass texts without quotes or
// backslashes.
Reply site_error(int status, const std::string& text) {
  return json_reply(status, "{\"error\":\"" + text + "\"}");
}

class UploadPass : public pass_test::PassFixture {
 protected:
  UploadPass() {
    // Every pass starts with an account name, so the 401 test can show it being cleared.
    edit([](AppState& s) { s.config.account_name = "someone"; });
  }

  // A saved file for `account`, modified `age` seconds before the test clock.
  std::string add_file(const std::string& account, std::int64_t age,
                       const std::string& contents = "VarnokVivureDB = {}\n") {
    // The modification time is kNow minus age: age 4 gives kNow-4, and a negative age gives a time
    // after the clock. Returns the file's path.
    return wow_test::add_saved_file(game, account, contents, static_cast<std::time_t>(kNow) - age)
        .string();
  }

  void pass(bool force, bool notify) { vede::upload_saved_files(app, shared, force, notify); }

  std::size_t uploads() const { return site.requests_to(kPath).size(); }
  // The settings file appears only when a pass saves the config.
  bool settings_written() const { return fs::exists(dir.path / "settings.json"); }
};

TEST_F(UploadPass, WithoutFolderOrKeyNothingHappens) {
  add_file("A", 100);
  site.answer(kPath, answer_new(1));
  // The first run has a key but no folder; the second has a folder but no key. Either way, the
  // pass must send nothing, save nothing, push no event and no notification, and leave the config
  // and error as they were.
  for (bool no_folder : {true, false}) {
    edit([&](AppState& s) {
      s.config.folder = no_folder ? std::nullopt : std::optional(game.string());
      s.upload_key = no_folder ? std::optional<std::string>(kKey) : std::nullopt;
    });
    AppState before = state();
    pass(true, true);
    EXPECT_EQ(uploads(), 0u);
    EXPECT_FALSE(settings_written());
    EXPECT_EQ(fake_shell::events(app).size(), 0u);
    EXPECT_EQ(fake_shell::notifications(app).size(), 0u);
    EXPECT_EQ(state().config, before.config);
    EXPECT_EQ(state().error, std::nullopt);
  }
}

TEST_F(UploadPass, SendsTheFileAsPlainTextWithTheKey) {
  // The explicit length 36 keeps the embedded zero byte and the non-UTF-8 bytes, which must arrive
  // unchanged.
  const std::string body("VarnokVivureDB = { \xFF\xFE raw \0 bytes }\n", 36);
  std::string path = add_file("A", 4, body);
  site.answer(kPath, answer_new(3));
  pass(false, true);

  auto got = site.requests_to(kPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(got[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(got[0].body, body);

  AppState s = state();
  // The signature is "modified:size", so a file aged 4 with 36 bytes records "<kNow-4>:36".
  EXPECT_EQ(s.config.uploaded.at(path), std::to_string(kNow - 4) + ":36");
  EXPECT_EQ(s.config.last_sync, kNow);
  EXPECT_EQ(s.config.last_message, "3 new records uploaded.");
  EXPECT_EQ(s.error, std::nullopt);
  // The saved settings must equal the in-memory config.
  EXPECT_EQ(vede::load_settings(s.settings_path), s.config);
  EXPECT_EQ(status_events(), 1u);
}

// The game rewrites the file while its upload is answered: the pushed status
// shows it as it is now, the recorded signature as it was sent.
TEST_F(UploadPass, TheStatusItPushesShowsTheFilesAsTheyAreAtTheEnd) {
  // "old\n" is 4 bytes, which is why the recorded signature ends in ":4".
  const std::string path = add_file("A", 100, "old\n");
  const std::string rewritten = "VarnokVivureDB = { rewritten }\n";
  // The handler rewrites the file, now aged 1, while the request is being answered.
  site.answer_with(kPath, [&](const testing_support::ReceivedRequest&) {
    add_file("A", 1, rewritten);
    return answer_new(1);
  });
  pass(true, false);

  const auto events = fake_shell::events_named(app, "status");
  ASSERT_EQ(events.size(), 1u);
  const auto files = nlohmann::json::parse(events[0].payload).at("files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["path"], path);
  // The status carries the rewritten file's time, kNow-1, and its new size, while the recorded
  // signature still describes the bytes that were sent.
  EXPECT_EQ(files[0]["modified"], kNow - 1);
  EXPECT_EQ(files[0]["size"], rewritten.size());
  EXPECT_EQ(state().config.uploaded.at(path), std::to_string(kNow - 100) + ":4");
}

// Another folder is chosen just after the pass listed the old one: the status
// it pushes lists the folder the state names now.
TEST_F(UploadPass, TheStatusItPushesListsTheFolderChosenMeanwhile) {
  add_file("A", 100);
  // Recording the current signatures makes the unforced pass below send nothing.
  edit([&](AppState& s) {
    for (const auto& file : wow::list_saved_files(game.string()))
      s.config.uploaded[file.path] = vede::file_signature(file);
  });
  const fs::path other = dir.path / "_classic_";
  const std::string other_file =
      wow_test::add_saved_file(other, "B", "x", static_cast<std::time_t>(kNow - 100)).string();
  std::vector<std::string> listed;
  vede::SharedHandle changing;
  vede::Seams seams = seams_at([this] { return now.load(); });
  // This seam records each folder listed. On the first listing it switches the state's folder to
  // the other one.
  seams.list_saved_files = [&](const std::string& folder) {
    listed.push_back(folder);
    // Only the pass lists outside the state mutex.
    if (listed.size() == 1) changing->with([&](AppState& s) { s.config.folder = other.string(); });
    return wow::list_saved_files(folder);
  };
  // A separate shared state is built with these seams, then given a copy of the fixture's state.
  changing = std::make_shared<vede::SharedState>(std::move(seams));
  changing->with([&](AppState& s) { s = state(); });
  vede::upload_saved_files(app, changing, false, false);

  EXPECT_EQ(uploads(), 0u);
  // The pass lists the game folder, and the status is built from a second listing of the folder
  // chosen meanwhile.
  EXPECT_EQ(listed, (std::vector<std::string>{game.string(), other.string()}));
  const auto events = fake_shell::events_named(app, "status");
  ASSERT_EQ(events.size(), 1u);
  const auto files = nlohmann::json::parse(events[0].payload).at("files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["path"], other_file);
}

TEST(FileSignature, ModifiedAndSizeInDecimal) {
  // Both numbers are printed in full decimal, including 18446744073709551615.
  EXPECT_EQ(vede::file_signature({"A", "/p", 100, 20}), "100:20");
  EXPECT_EQ(vede::file_signature({"A", "/p", 0, 0}), "0:0");
  EXPECT_EQ(vede::file_signature({"A", "/p", 18446744073709551615ull, 7}),
            "18446744073709551615:7");
}

TEST_F(UploadPass, SkipsFilesWrittenInTheLastThreeSeconds) {
  struct Case {
    std::int64_t age;
    bool sent;
  };
  site.answer(kPath, answer_new(0));
  // Age 3 is skipped and age 4 is sent, so a file must be more than three seconds old. Age 0 and a
  // time 5 seconds in the future are skipped too.
  for (const Case c : {Case{3, false}, Case{4, true}, Case{0, false}, Case{-5, false}}) {
    site.clear_requests();
    add_file("A", c.age);
    pass(true, false);
    EXPECT_EQ(uploads(), c.sent ? 1u : 0u) << "age " << c.age;
  }
}

TEST_F(UploadPass, UnchangedFilesAreSentOnlyWhenForced) {
  std::string path = add_file("A", 100);
  site.answer(kPath, answer_new(1));
  pass(false, false);
  EXPECT_EQ(uploads(), 1u);
  pass(false, false);
  EXPECT_EQ(uploads(), 1u);
  pass(true, false);
  EXPECT_EQ(uploads(), 2u);

  // A changed size is a changed signature.
  add_file("A", 100, "longer contents than before");
  pass(false, false);
  EXPECT_EQ(uploads(), 3u);
}

TEST_F(UploadPass, SixMillionBytesAreSentAndOneMoreIsRefused) {
  site.answer(kPath, answer_new(1));
  std::string path = add_file("A", 100, std::string(6'000'000, 'x'));
  pass(false, false);
  auto got = site.requests_to(kPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 6'000'000u);

  // One byte over the limit is not sent. The error is set, a retry is scheduled 300 seconds on,
  // and the earlier 6000000-byte signature is kept.
  add_file("A", 100, std::string(6'000'001, 'x'));
  pass(false, false);
  EXPECT_EQ(uploads(), 1u);
  AppState s = state();
  EXPECT_EQ(s.error, "The saved file is too large to upload.");
  EXPECT_EQ(s.retry_at, kNow + 300);
  EXPECT_EQ(s.config.uploaded.at(path), std::to_string(kNow - 100) + ":6000000");
}

TEST_F(UploadPass, PassWithoutSavedFiles) {
  edit([](AppState& s) { s.config.last_message = "earlier"; });
  // With no files, an unforced pass still saves settings and pushes a status but keeps the old
  // message. Only a forced pass replaces it.
  pass(false, true);
  EXPECT_EQ(state().config.last_message, "earlier");
  EXPECT_TRUE(settings_written());
  EXPECT_EQ(status_events(), 1u);

  pass(true, true);
  EXPECT_EQ(state().config.last_message,
            "No saved file found yet. Log out of the game or type /reload, then try again.");
  EXPECT_EQ(vede::load_settings(state().settings_path).last_message, state().config.last_message);
  EXPECT_EQ(status_events(), 2u);
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(state().retry_at, 0u);
}

TEST_F(UploadPass, WhenNothingIsSentTheOldestFailureBecomesTheError) {
  std::string newer = add_file("A", 10);
  std::string older = add_file("B", 20);
  // Both files fail. The expected error "Y" is the second answer's text, which the test's name
  // ties to the older file B. Nothing is recorded and no sync time is set.
  site.answer_sequence(kPath, {site_error(503, "X"), site_error(500, "Y")});
  edit([](AppState& s) { s.config.last_message = "earlier"; });
  pass(false, true);

  AppState s = state();
  EXPECT_EQ(uploads(), 2u);
  EXPECT_EQ(s.error, "Y");
  EXPECT_EQ(s.retry_at, kNow + 300);
  EXPECT_EQ(s.config.last_message, "earlier");
  EXPECT_EQ(s.config.last_sync, std::nullopt);
  EXPECT_TRUE(s.config.uploaded.empty());
}

TEST_F(UploadPass, OneSentAndOneFailingClearsTheError) {
  add_file("A", 10);
  std::string failing = add_file("B", 20);
  // One success clears the old error, zeroes prices_at and retry_at, and sets the message. The
  // failing file gets no signature, so it is retried.
  site.answer_sequence(kPath, {answer_new(2), site_error(503, "busy")});
  edit([](AppState& s) {
    s.error = "old";
    s.prices_at = 99;
  });
  pass(false, false);

  AppState s = state();
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.config.last_sync, kNow);
  EXPECT_EQ(s.prices_at, 0u);
  EXPECT_EQ(s.retry_at, 0u);
  EXPECT_EQ(s.config.last_message, "2 new records uploaded.");
  EXPECT_EQ(s.config.uploaded.count(failing), 0u);

  // The next unforced pass sends only the file that failed.
  site.clear_requests();
  site.answer(kPath, answer_new(0));
  // Only the failing file lacks a signature, so exactly one request is made, and it is recorded
  // afterwards.
  pass(false, false);
  auto got = site.requests_to(kPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(state().config.uploaded.count(failing), 1u);
}

TEST_F(UploadPass, NothingRecordedMarksTheFileHandled) {
  struct Case {
    const char* text;
    bool recorded;
  };
  // Only the first text marks the file handled. Both set it as the error and schedule a retry 300
  // seconds on.
  for (const Case c : {Case{"Your file had nothing recorded yet.", true},
                       Case{"Nothing recorded in this file.", false}}) {
    edit([](AppState& s) { s.config.uploaded.clear(); });
    std::string path = add_file("A", 10);
    site.answer(kPath, site_error(422, c.text));
    pass(false, false);
    AppState s = state();
    EXPECT_EQ(s.config.uploaded.count(path), c.recorded ? 1u : 0u) << c.text;
    EXPECT_EQ(s.error, c.text);
    EXPECT_EQ(s.retry_at, kNow + 300);
  }
}

TEST_F(UploadPass, FailureTextsOfUnreadableAnswersNoAnswerAndUnreadableFiles) {
  add_file("A", 10);
  site.answer(kPath, json_reply(200, "not json"));
  pass(false, false);
  EXPECT_EQ(state().error, site::display_name() + " sent an answer this app did not understand.");
  EXPECT_TRUE(state().config.uploaded.empty());

  {
    // The site address points at a closed port until the end of this scope. No request reaches the
    // test site, so uploads() stays at 1.
    testing_support::ScopedEnv dead(
        "VARNOK_SITE", "http://127.0.0.1:" + std::to_string(testing_support::dead_port()));
    pass(false, false);
  }
  EXPECT_EQ(state().error,
            "Could not reach " + site::display_name() + ". Check your internet connection.");

  // A folder where the saved file should be is listed, but cannot be read.
  fs::remove_all(game / "WTF");
  // A directory with the saved file's name, given a time old enough to be sent, makes the read
  // fail with an OS error. Nothing is sent or recorded.
  fs::create_directories(wow_test::saved_file_path(game, "B"));
  wow_test::set_mtime(wow_test::saved_file_path(game, "B"), static_cast<std::time_t>(kNow - 10));
  pass(false, false);
  EXPECT_EQ(state().error, "Could not read the saved file: Is a directory (os error 21)");
  EXPECT_TRUE(state().config.uploaded.empty());
  EXPECT_EQ(uploads(), 1u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized builds skip the memory bound below.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Resident memory of this process in KiB: now ("VmRSS:") or at its peak since
// the last reset_peak_memory ("VmHWM:").
long memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

void reset_peak_memory() {
  // On Linux, writing 5 to clear_refs resets the VmHWM peak to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(UploadPass, AnswerFarLongerThanAnyRealOneIsUnreadableAndNeverHeldWhole) {
  add_file("A", 10);
  Reply endless = answer_new(3);  // readable, were it not for what follows
  // 256 MiB of padding follows an otherwise readable answer.
  endless.padding = std::size_t{256} << 20;
  site.answer(kPath, endless);

  reset_peak_memory();
  const long before = memory_kib("VmRSS:");
  pass(false, false);
  // The growth is the peak during the pass minus the resident size before it.
  const long growth = memory_kib("VmHWM:") - before;

  EXPECT_EQ(state().error, site::display_name() + " sent an answer this app did not understand.");
  EXPECT_TRUE(state().config.uploaded.empty());
  // Reading stops at the 64 MiB cap: the buffer and its copy while it grows
  // stay below three times that, far below the 256 MiB sent. Sanitizers keep
  // shadow memory and freed blocks of their own, which this cannot tell apart.
  RecordProperty("peak_memory_growth_kib", std::to_string(growth));
  if (!kSanitized) {
    EXPECT_LT(growth, static_cast<long>(3 * site::kAnswerBodyLimit / 1024)) << "KiB";
  }
}

TEST_F(UploadPass, NewRecordCountsAndNotification) {
  struct Case {
    int count;
    bool notify;
    const char* message;
    const char* notification;  // null: none
  };
  // A count of 0 or notify set to false gives no notification. A count of 1 uses the singular
  // wording.
  const Case cases[] = {
      {1, true, "1 new record uploaded.", "1 new record sent to your ledger."},
      {2, true, "2 new records uploaded.", "2 new records sent to your ledger."},
      {2, false, "2 new records uploaded.", nullptr},
      {0, true, "Up to date. Nothing new since the last upload.", nullptr},
  };
  add_file("A", 10);
  for (const Case& c : cases) {
    fake_shell::clear_records(app);
    site.answer(kPath, answer_new(c.count));
    pass(true, c.notify);
    EXPECT_EQ(state().config.last_message, c.message);
    auto shown = fake_shell::notifications(app);
    if (!c.notification) {
      EXPECT_TRUE(shown.empty()) << c.count;
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "varnok Vede");
    EXPECT_EQ(shown[0].body, c.notification);
  }
}

TEST_F(UploadPass, Unauthorised401UnlinksThisComputer) {
  enum class Store { Works, OpenFails, DeleteFails };
  // The second file gets a 401 in each of three cases: the key store works, cannot be opened, or
  // refuses the removal.
  for (Store store : {Store::Works, Store::OpenFails, Store::DeleteFails}) {
    SCOPED_TRACE(static_cast<int>(store));
    fs::remove_all(game);
    std::string first = add_file("A", 10);
    std::string second = add_file("B", 20);
    add_file("C", 30);
    site.clear_requests();
    site.answer_sequence(kPath, {answer_new(2), site_error(401, "who?"), answer_new(5)});
    // The main window must exist and be hidden so the test can see the 401 show it.
    if (!shell::window_exists(app, "main")) shell::create_window(app, shell::WindowSpec{});
    shell::hide_window(app, "main");
    fake_shell::clear_records(app);
    edit([](AppState& s) {
      s.upload_key = kKey;
      s.config.account_name = "someone";
      s.config.last_message = "earlier";
      s.config.last_sync = 5;
      s.retry_at = 7;
      // The "/elsewhere" entry stays, and the first file is added, giving the two signatures
      // expected afterwards.
      s.config.uploaded = {{"/elsewhere", "1:1"}};
    });
    ASSERT_TRUE(shell::set_key(app, {}, kKey));
    if (store != Store::Works) {
      fake_shell::set_key_store_failures(
          app, store == Store::OpenFails ? fake_shell::KeyStoreFailures{.open = "test: no store"}
                                         : fake_shell::KeyStoreFailures{.remove = "test: refused"});
    }

    pass(false, true);
    // The failures are cleared so stored_key can read the store.
    fake_shell::set_key_store_failures(app, {});

    // The third answer is never used, because the pass stops at the 401.
    EXPECT_EQ(uploads(), 2u);  // the third file is not sent
    AppState s = state();
    EXPECT_EQ(s.upload_key, std::nullopt);
    EXPECT_EQ(s.config.account_name, std::nullopt);
    EXPECT_EQ(s.error, kRemoved);
    // The message, sync time and retry time keep their pre-pass values even though one file was
    // sent.
    EXPECT_EQ(s.config.last_message, "earlier");
    EXPECT_EQ(s.config.last_sync, 5u);
    EXPECT_EQ(s.retry_at, 7u);
    EXPECT_EQ(s.config.uploaded.size(), 2u);
    EXPECT_EQ(s.config.uploaded.count(first), 1u);
    EXPECT_EQ(s.config.uploaded.count(second), 0u);
    EXPECT_EQ(vede::load_settings(s.settings_path), s.config);

    // The first file's new records are still announced.
    auto shown = fake_shell::notifications(app);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].body, "2 new records sent to your ledger.");
    EXPECT_TRUE(fake_shell::window(app, "main")->visible);
    ASSERT_EQ(status_events(), 1u);
    auto payload = nlohmann::json::parse(fake_shell::events_named(app, "status")[0].payload);
    EXPECT_EQ(payload["linked"], false);
    EXPECT_EQ(payload["error"], kRemoved);

    EXPECT_EQ(fake_shell::stored_key(app).has_value(), store != Store::Works)
        << "the item is removed exactly when the store lets it";
  }
}

// Two passes started together never overlap: the second waits for the first
// and then sees the signatures that the first recorded.
TEST_F(UploadPass, PassesNeverOverlap) {
  add_file("A", 10, "a");
  add_file("B", 20, "b");
  // The handler counts concurrent requests. The compare-exchange loop raises most to the highest
  // count seen, retrying while another thread changes it.
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  site.answer_with(kPath, [&](const testing_support::ReceivedRequest&) {
    int n = ++in_flight;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    // The 40 ms sleep leaves time for a second pass to overlap if the passes were not kept apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --in_flight;
    return answer_new(1);
  });

  // The tray's pass and the sync_now command's pass, both forced.
  std::thread tray([&] { vede::upload_saved_files(app, shared, true, true); });
  std::thread job([&] { vede::upload_now_job(app, shared); });
  tray.join();
  job.join();
  EXPECT_EQ(most.load(), 1);
  auto got = site.requests_to(kPath);
  ASSERT_EQ(got.size(), 4u);
  // Each pass sends both files before the other starts: A, B, A, B.
  EXPECT_EQ(got[0].body, got[2].body);
  EXPECT_EQ(got[1].body, got[3].body);
  EXPECT_EQ(status_events(), 2u);

  // An unforced pass that starts while a forced one runs sends nothing: it
  // reads the signatures only once the first pass has recorded them.
  add_file("A", 10, "changed");
  add_file("B", 20, "changed too");
  site.clear_requests();
  std::thread forced([&] { pass(true, false); });
  // Waiting for the forced pass's first request makes the scheduled pass start while the forced
  // one runs.
  ASSERT_TRUE(site.wait_for_requests(1, std::chrono::seconds(60)));
  std::thread scheduled([&] { pass(false, true); });
  forced.join();
  scheduled.join();
  // Only the forced pass's two uploads are made. The scheduled pass sees the signatures the forced
  // pass recorded.
  EXPECT_EQ(uploads(), 2u);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
