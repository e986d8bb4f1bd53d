// The background worker: the texts of SyncApp.lua, and ticks driven by a test
// clock against the loopback test site and the fake shell.
#include "main/worker.h"
#include "main/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "main/pass_fixture.h"
#include "main/status.h"
#include "main/upload.h"
#include "site/prices.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "wow/game_fixture.h"
#include "wow/saved_files.h"
#include "wow/sync_app.h"

namespace fs = std::filesystem;
using testing_support::json_reply;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using vede::AppState;

namespace {

// ---- Ticks -------------------------------------------------------------------

using pass_test::kKey;
using pass_test::kNow;
using pass_test::kPricesPath;
using pass_test::kUploadPath;

// Builds the text the tests expect at the head of SyncApp.lua: the marker comment and then the
// marker line for "0.3.0" with a seen time and, when given, an uploaded time.
std::string marker(std::uint64_t seen, std::optional<std::uint64_t> uploaded = std::nullopt) {
  return std::string(wow::kMarkerComment) + wow::marker_line("0.3.0", seen, uploaded);
}

// Tells whether a file was replaced: every write is a new file renamed into place.
ino_t inode(const fs::path& path) {
  // When stat fails, as on a missing file, the result is 0, so a vanished file also shows as a
  // changed inode.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs single worker ticks against the pass fixture's app, shared state, loopback site and game
// folder. `memory` persists across tick() calls, as it would between the loop's ticks.
class WorkerTick : public pass_test::PassFixture {
 protected:
  WorkerTick() {
    // By default only the marker step has work: prices were just fetched and
    // the schedule is manual.
    edit([](AppState& s) {
      s.config.schedule = "manual";
      s.prices_at = kNow;
      s.last_check = kNow;
    });
  }

  void tick() { vede::run_worker_tick(app, shared, memory); }
  void write_sync(const std::string& text) { write_file(sync, text); }
  std::string sync_text() const { return read_file(sync); }
  std::size_t price_requests() const { return site.requests_to(kPricesPath).size(); }
  // Each pass pushes one status event, so counting those events counts passes.
  std::size_t passes() { return status_events(); }

  fs::path sync = wow::sync_app_lua_path(game.string());
  vede::WorkerMemory memory;
};

TEST_F(WorkerTick, MissingOrNonUtf8FileIsNeverWritten) {
  site.answer(kPricesPath, json_reply(200, R"({"at":1,"prices":{"1":[1]}})"));
  // With prices due and with or without an upload key, a tick must not create SyncApp.lua when it
  // is missing.
  for (bool linked : {true, false}) {
    edit([&](AppState& s) {
      s.upload_key = linked ? std::optional<std::string>(kKey) : std::nullopt;
      s.prices_at = 0;
    });
    tick();
    EXPECT_FALSE(fs::exists(sync));
  }

  // Once a file with this text exists, neither a linked nor an unlinked tick may change its bytes
  // or replace it; an unchanged inode shows it was not rewritten.
  const std::string bad = "VarnokSyncApp = { seen = 1 }\n-- \xC3\x28\n";
  write_sync(bad);
  ino_t before = inode(sync);
  for (bool linked : {true, false}) {
    edit([&](AppState& s) {
      s.upload_key = linked ? std::optional<std::string>(kKey) : std::nullopt;
      s.prices_at = 0;
    });
    tick();
    EXPECT_EQ(sync_text(), bad);
    EXPECT_EQ(inode(sync), before);
  }
}

// A file too large to be SyncApp.lua is read as an unreadable one.
TEST_F(WorkerTick, FileOverItsBoundIsNeverWritten) {
  site.answer(kPricesPath, json_reply(200, R"({"at":1,"prices":{"1":[1]}})"));
  // Puts a file of kHugeFileBytes at the sync path; the test then checks that both its size and
  // its inode survive every tick.
  testing_support::write_sparse_file(sync);
  const ino_t before = inode(sync);
  for (bool linked : {true, false}) {
    edit([&](AppState& s) {
      s.upload_key = linked ? std::optional<std::string>(kKey) : std::nullopt;
      s.prices_at = 0;
    });
    tick();
    EXPECT_EQ(inode(sync), before);
    EXPECT_EQ(fs::file_size(sync), testing_support::kHugeFileBytes);
  }
  // Only the linked tick sends a price request; the unlinked one has no key. Neither tick writes
  // the oversized file.
  EXPECT_EQ(price_requests(), 1u);
}

TEST_F(WorkerTick, MarkerIsKeptWhileFreshAndCurrent) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::uint64_t> last_sync;
    std::optional<std::string> expected;  // none: unchanged
  };
  // The marker is rewritten when its seen time is 86400 s or more in the past, or when its
  // uploaded value disagrees with last_sync; a seen time in the future counts as fresh. For
  // example, seen = kNow - 86400 gives an age of 86400, so the file becomes marker(kNow, 50),
  // while at 86399 it stays. A file with no seen number gets a fresh marker.
  const Case cases[] = {
      {"86399 s old", marker(kNow - 86399, 50), 50, std::nullopt},
      {"86400 s old", marker(kNow - 86400, 50), 50, marker(kNow, 50)},
      {"seen in the future", marker(kNow + 1000, 50), 50, std::nullopt},
      {"neither uploaded nor last_sync", marker(kNow - 5), std::nullopt, std::nullopt},
      {"last_sync only", marker(kNow - 5), 60, marker(kNow, 60)},
      {"uploaded only", marker(kNow - 5, 50), std::nullopt, marker(kNow)},
      {"uploaded differs", marker(kNow - 5, 50), 60, marker(kNow, 60)},
      {"no seen", "-- the addon's own text\n", std::nullopt, marker(kNow)},
      {"seen without a number", "x seen = soon\n", 1, marker(kNow, 1)},
  };
  for (const Case& c : cases) {
    write_sync(c.file);
    ino_t before = inode(sync);
    edit([&](AppState& s) { s.config.last_sync = c.last_sync; });
    tick();
    EXPECT_EQ(sync_text(), c.expected.value_or(c.file)) << c.name;
    // An unchanged file must not even be rewritten with the same bytes.
    if (!c.expected) {
      EXPECT_EQ(inode(sync), before) << c.name;
    }
  }
}

TEST_F(WorkerTick, MarkerRewriteKeepsThePricesTableByteForByte) {
  // The tail mixes line endings, a tab, raw bytes and a second mention of VarnokPrices, so any
  // normalising or a split at the wrong VarnokPrices would show.
  const std::string tail =
      "VarnokPrices = { at = 1, house = \"x\", p = {} }\r\n\t-- \xC3\xA9 VarnokPrices = again "
      "\n\n";
  write_sync("-- old head\nVarnokSyncApp = { version = \"0.1\" }\n\n" + tail);
  edit([](AppState& s) { s.config.last_sync = 9; });
  tick();
  // Everything before the first VarnokPrices, including the old head and the old SyncApp table,
  // becomes the marker; the tail follows unchanged.
  EXPECT_EQ(sync_text(), marker(kNow, 9) + tail);
}

// A program ended in the middle of a rewrite left its temporary file in the
// addon's folder: the next rewrite removes it, and only it.
TEST_F(WorkerTick, RewriteRemovesTemporariesThatEndedWritersLeft) {
  // The id of a process that has ended, so a temporary named with it counts as left behind.
  const std::string ended = std::to_string(testing_support::ended_process_id());
  const fs::path left = sync.parent_path() / (".SyncApp.lua.tmp-" + ended + "-7");
  // Same naming pattern for another file; the rewrite of SyncApp.lua must leave it in place.
  const fs::path other = sync.parent_path() / (".VarnokVivure.lua.tmp-" + ended + "-7");
  write_file(left, "VarnokSyncApp = { ver");
  write_file(other, "kept");
  write_sync("-- the addon's own text\n");
  tick();
  EXPECT_EQ(sync_text(), marker(kNow));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(WorkerTick, NotLinkedTextIsWrittenOnce) {
  // Without an upload key, marker and prices are replaced by the fixed not-linked text of 130
  // bytes.
  edit([](AppState& s) { s.upload_key.reset(); });
  write_sync(marker(kNow - 5, 1) + "VarnokPrices = { at = 1, house = \"\", p = {} }\n");
  tick();
  EXPECT_EQ(sync_text(), std::string(wow::kNotLinkedText));
  EXPECT_EQ(sync_text().size(), 130u);
  ino_t written = inode(sync);
  // A second tick finds that text already in place and does not replace the file.
  tick();
  EXPECT_EQ(inode(sync), written);

  // Text that differs from the not-linked text is left as it is while unlinked, and the file is
  // not replaced.
  write_sync("-- the addon's own text\n");
  ino_t own = inode(sync);
  tick();
  EXPECT_EQ(sync_text(), "-- the addon's own text\n");
  EXPECT_EQ(inode(sync), own);
}

TEST_F(WorkerTick, PricesAreWrittenAfterTheMarker) {
  // This reply and the expected text below pair up as follows: "+5" is written as [5], "x" gives
  // no entry, and [4,3,2,1,0] becomes {4,3,2,1}. "6":[0,1] and "7":[] give no entry either. The
  // house "Ar\"gent\tDawn (EU)" is written as "ArgentDawn EU", and the blank lines before the old
  // table are not kept.
  site.answer(
      kPricesPath,
      json_reply(200, R"j({"house":"Ar\"gent\tDawn (EU)","at":77,)j"
                      R"("prices":{"10":[4,3,2,1,0],"9":[8],"+5":[1],"x":[1],"6":[0,1],"7":[]}})"));
  write_sync(marker(kNow - 5) + " \t\n\xE3\x80\x80\nVarnokPrices = { old }\n");
  edit([](AppState& s) { s.prices_at = 0; });
  tick();

  const std::string expected = marker(kNow - 5) +
                               "VarnokPrices = { at = 77, house = \"ArgentDawn EU\", p = "
                               "{[5]={1},[10]={4,3,2,1},[9]={8},} }\n";
  EXPECT_EQ(sync_text(), expected);
  auto got = site.requests_to(kPricesPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].header("Authorization"), std::string("Bearer ") + kKey);
  // prices_at takes the tick's clock, not the "at" from the reply.
  EXPECT_EQ(state().prices_at, kNow);

  // Not due again for 1,800 seconds; then the same answer writes nothing.
  ino_t written = inode(sync);
  // The next fetch is due once now - prices_at reaches 1800: at 1799 no request goes out, and at
  // 1800 the second one does.
  now = kNow + 1799;
  tick();
  EXPECT_EQ(price_requests(), 1u);
  now = kNow + 1800;
  tick();
  EXPECT_EQ(price_requests(), 2u);
  // The same reply yields the same text, so the file keeps its inode, yet prices_at still moves to
  // the new fetch time.
  EXPECT_EQ(inode(sync), written);
  EXPECT_EQ(state().prices_at, kNow + 1800);
}

TEST_F(WorkerTick, EmptyPricesWriteAnEmptyTable) {
  // A null house is written as an empty string, and empty prices as p = {}.
  site.answer(kPricesPath, json_reply(200, R"({"house":null,"at":3,"prices":{}})"));
  write_sync(marker(kNow) + "VarnokPrices = { at = 1, house = \"x\", p = {[1]={1},} }\n");
  edit([](AppState& s) { s.prices_at = 0; });
  tick();
  EXPECT_EQ(sync_text(), marker(kNow) + "VarnokPrices = { at = 3, house = \"\", p = {} }\n");
}

TEST_F(WorkerTick, FailedFetchKeepsTheOldTableAndWaits) {
  const std::string text = marker(kNow) + "VarnokPrices = { at = 1, house = \"x\", p = {} }\n";
  write_sync(text);
  // A 500 status, a negative "at" and a body that is not an object are each handled as a failed
  // fetch.
  for (auto reply : {json_reply(500, R"({"error":"down"})"), json_reply(200, "{\"at\":-1}"),
                     json_reply(200, "[]")}) {
    site.answer(kPricesPath, reply);
    site.clear_requests();
    edit([](AppState& s) { s.prices_at = 0; });
    tick();
    EXPECT_EQ(price_requests(), 1u);
    EXPECT_EQ(sync_text(), text);
    // A failed fetch still moves prices_at to now and sets no error, so the tick right after it
    // sends no second request.
    EXPECT_EQ(state().prices_at, kNow);
    EXPECT_EQ(state().error, std::nullopt);
    tick();
    EXPECT_EQ(price_requests(), 1u);
  }
}

TEST_F(WorkerTick, NoFolderSendsNoRequestButSetsPricesAt) {
  site.answer(kPricesPath, json_reply(200, R"({"at":1})"));
  edit([](AppState& s) {
    s.config.folder.reset();
    s.prices_at = 0;
  });
  tick();
  // Without a folder no request goes out, yet prices_at still moves to now.
  EXPECT_EQ(price_requests(), 0u);
  EXPECT_EQ(state().prices_at, kNow);
}

TEST_F(WorkerTick, LinkingHoldsBackPricesAndSchedule) {
  site.answer(kPricesPath, json_reply(200, R"({"at":1})"));
  write_sync("-- fresh from the addon\n");
  edit([](AppState& s) {
    s.linking = true;
    s.prices_at = 0;
    s.config.schedule = "saved";
  });
  tick();
  EXPECT_EQ(sync_text(), marker(kNow));  // the marker step still runs
  EXPECT_EQ(price_requests(), 0u);
  // While linking, prices_at stays 0 and no pass runs even under "saved", but last_check still
  // moves to now.
  EXPECT_EQ(state().prices_at, 0u);
  EXPECT_EQ(passes(), 0u);
  EXPECT_EQ(state().last_check, kNow);
}

TEST_F(WorkerTick, ScheduleDecidesWhenAPassRuns) {
  struct Case {
    std::optional<std::string> schedule;
    bool paused;
    std::int64_t since_check;  // clock minus last_check
    std::uint64_t retry_at;
    bool due;
  };
  // Numbered schedules count minutes: "5" is due once since_check reaches 300, and "10" at 600. A
  // negative gap, meaning last_check is in the future, is not due. "saved", no schedule, and "15"
  // at a gap of 0 are due. "manual" and paused never are. A retry_at after now holds back any
  // schedule, while retry_at equal to now does not.
  const Case cases[] = {
      {"5", false, 299, 0, false},       {"5", false, 300, 0, true},
      {"1", false, 60, 0, true},         {"10", false, 599, 0, false},
      {"10", false, 600, 0, true},       {"5", false, -100, 0, false},
      {"saved", false, 0, 0, true},      {"manual", false, 100000, 0, false},
      {std::nullopt, false, 0, 0, true}, {std::nullopt, true, 100000, 0, false},
      {"15", false, 0, 0, true},         {"saved", false, 0, kNow + 1, false},
      {"saved", false, 0, kNow, true},   {"5", false, 300, kNow + 1, false},
  };
  for (const Case& c : cases) {
    fake_shell::clear_records(app);
    const std::uint64_t last_check = static_cast<std::uint64_t>(kNow - c.since_check);
    edit([&](AppState& s) {
      s.config.schedule = c.schedule;
      s.config.paused = c.paused;
      s.last_check = last_check;
      s.retry_at = c.retry_at;
    });
    tick();
    std::string name = c.schedule.value_or("none") + " after " + std::to_string(c.since_check);
    EXPECT_EQ(passes(), c.due ? 1u : 0u) << name;
    // A pass moves last_check to the tick's time; a skipped tick leaves it as set.
    EXPECT_EQ(state().last_check, c.due ? kNow : last_check) << name;
  }
}

TEST_F(WorkerTick, NoScheduledPassWithoutKeyOrFolder) {
  // A scheduled pass needs both an upload key and a folder; each of the two ticks lacks one of
  // them.
  edit([](AppState& s) {
    s.config.schedule = "saved";
    s.upload_key.reset();
  });
  tick();
  edit([](AppState& s) {
    s.upload_key = kKey;
    s.config.folder.reset();
  });
  tick();
  EXPECT_EQ(passes(), 0u);
}

// A pass that sent a file makes the next tick rewrite the marker with the new
// last_sync and fetch prices again.
TEST_F(WorkerTick, ScheduledUploadFeedsTheNextTick) {
  site.answer(kUploadPath, json_reply(200, R"({"new":2})"));
  site.answer(kPricesPath, json_reply(200, R"({"at":5,"prices":{"1":[2]}})"));
  // A saved file 60 s old that is not in uploaded yet, so the pass sends it.
  wow_test::add_saved_file(game, "A", "data", static_cast<std::time_t>(kNow - 60));
  write_sync("-- from the addon\n");
  edit([](AppState& s) {
    s.config.schedule = "saved";
    s.prices_at = 0;
  });
  tick();
  const std::string prices = "VarnokPrices = { at = 5, house = \"\", p = {[1]={2},} }\n";
  EXPECT_EQ(sync_text(), marker(kNow) + prices);
  EXPECT_EQ(site.requests_to(kUploadPath).size(), 1u);
  EXPECT_EQ(state().config.last_sync, kNow);
  // After sending, prices_at is back at 0, which is what makes the next tick fetch again.
  EXPECT_EQ(state().prices_at, 0u);
  ASSERT_EQ(fake_shell::notifications(app).size(), 1u);  // scheduled passes notify

  now = kNow + 10;
  tick();
  // The next tick carries last_sync into the marker as its uploaded value and fetches prices a
  // second time.
  EXPECT_EQ(sync_text(), marker(kNow + 10, kNow) + prices);
  EXPECT_EQ(price_requests(), 2u);
  EXPECT_EQ(site.requests_to(kUploadPath).size(), 1u);  // unchanged file not sent again
}

// Under "saved" every tick runs a pass; with nothing new it writes nothing:
// neither SyncApp.lua nor settings.json is replaced or touched.
TEST_F(WorkerTick, QuietTicksUnderSavedWriteNothing) {
  for (int i = 0; i < 3; ++i)
    wow_test::add_saved_file(game, "A" + std::to_string(i), "data",
                             static_cast<std::time_t>(kNow - 60));
  write_sync(marker(kNow, kNow - 30) + "VarnokPrices = { at = 1, house = \"\", p = {} }\n");
  edit([&](AppState& s) {
    s.config.schedule = "saved";
    s.config.last_sync = kNow - 30;
    // Records each saved file's signature as uploaded, so passes find nothing new to send.
    for (const auto& file : wow::list_saved_files(game.string()))
      s.config.uploaded[file.path] = vede::file_signature(file);
  });
  const std::string settings = state().settings_path;
  tick();  // the first pass of this process writes the settings
  const auto sync_before = testing_support::file_stamp(sync);
  const auto settings_before = testing_support::file_stamp(settings);
  ASSERT_NE(settings_before, testing_support::FileStamp{});
  for (int i = 1; i <= 3; ++i) {
    now = kNow + 10 * i;
    tick();
  }
  // One pass per tick, four in all, and no upload; the stamps then show that neither file was
  // touched.
  EXPECT_EQ(passes(), 4u);
  EXPECT_EQ(site.requests_to(kUploadPath).size(), 0u);
  EXPECT_EQ(testing_support::file_stamp(sync), sync_before);
  EXPECT_EQ(testing_support::file_stamp(settings), settings_before);
  // The settings on disk still equal the in-memory config after the quiet ticks.
  EXPECT_EQ(vede::load_settings(settings), state().config);
}

// The accounts folder is read once per tick: the pass's listing serves the
// status it pushes, unless the pass sent files (the game may have written
// meanwhile). What the status says is the same as a status made afresh.
TEST_F(WorkerTick, EachTickListsTheSavedFilesOnce) {
  struct Case {
    std::string what;
    std::string schedule;
    bool new_file;
    std::size_t listings;
  };
  const Case cases[] = {
      {"manual: no pass", "manual", false, 0},
      {"saved, nothing new", "saved", false, 1},
      {"saved, a file sent", "saved", true, 2},
  };
  site.answer(kUploadPath, json_reply(200, R"({"new":1})"));
  std::atomic<std::size_t> listings{0};
  // A separate shared state whose list_saved_files hook counts calls, so the test sees how often a
  // tick reads the folder.
  vede::Seams seams = seams_at([this] { return now.load(); });
  seams.list_saved_files = [&](const std::string& folder) {
    ++listings;
    return wow::list_saved_files(folder);
  };
  auto counted = std::make_shared<vede::SharedState>(std::move(seams));
  for (int i = 0; i < 3; ++i)
    wow_test::add_saved_file(game, "A" + std::to_string(i), "data",
                             static_cast<std::time_t>(kNow - 60));
  write_sync(marker(kNow, kNow - 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.new_file)
      wow_test::add_saved_file(game, "NEW", "more data", static_cast<std::time_t>(kNow - 60));
    edit([&](AppState& s) {
      s.config.schedule = c.schedule;
      s.config.last_sync = kNow - 30;
      // In the third case NEW is left out of uploaded, so the pass sends it and the tick then
      // lists the folder a second time.
      for (const auto& file : wow::list_saved_files(game.string()))
        if (!c.new_file || file.account != "NEW")
          s.config.uploaded[file.path] = vede::file_signature(file);
    });
    // Copies the fixture's edited state into the counting state before each tick.
    counted->with([&](AppState& s) { s = state(); });
    fake_shell::clear_records(app);
    listings = 0;
    vede::run_worker_tick(app, counted, memory);
    EXPECT_EQ(listings, c.listings);
    const auto events = fake_shell::events_named(app, "status");
    ASSERT_EQ(events.size(), c.schedule == "saved" ? 1u : 0u);
    if (!events.empty()) {
      // The pushed status must equal one built afresh from the state after the tick.
      EXPECT_EQ(events[0].payload, vede::write_status_json(vede::build_status(app, *counted)));
    }
  }
}

// A quiet tick does not read a file it has seen unchanged; a change that
// keeps the size (an edit in place) or the inode still gets noticed.
TEST_F(WorkerTick, SettledFileChangedInPlaceIsReadAgain) {
  edit([](AppState& s) { s.config.last_sync = 50; });
  const std::string fresh = marker(kNow - 5, 50);
  write_sync(fresh);
  // Both ticks must then leave the fresh marker as it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // times a second old
  tick();
  tick();
  EXPECT_EQ(sync_text(), fresh);

  // Same length, same inode: only the file's times tell.
  const std::string stale = marker(kNow - 90000, 50);
  ASSERT_EQ(stale.size(), fresh.size());
  {
    // Opened for reading and writing without truncation, so the write replaces the bytes in place
    // rather than making a new file.
    std::fstream f(sync, std::ios::in | std::ios::out | std::ios::binary);
    f.write(stale.data(), static_cast<std::streamsize>(stale.size()));
  }
  tick();
  // A seen time 90000 s old is past the 86400 s limit, so the tick rewrites the marker with kNow.
  EXPECT_EQ(sync_text(), marker(kNow, 50));
}

TEST_F(WorkerTick, LoopSleepsTenSecondsBeforeEachTick) {
  struct Stop {};
  std::vector<std::chrono::seconds> sleeps;
  std::size_t stop_at = 0;
  vede::Seams seams = seams_at([this] { return now.load(); });
  // The hook records each wait and throws Stop on wait number stop_at to end the loop. Otherwise
  // it advances the test clock by the wait.
  seams.sleep = [&](std::chrono::milliseconds d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    sleeps.push_back(secs);
    if (sleeps.size() == stop_at) throw Stop{};
    now += static_cast<std::uint64_t>(secs.count());
  };
  edit([](AppState& s) { s.config.schedule = "saved"; });
  auto looping = std::make_shared<vede::SharedState>(std::move(seams));
  looping->with([&](AppState& s) { s = state(); });
  // With stop_at = ticks + 1, the run with 0 ticks stops at the first sleep and the run with 2
  // ticks stops at the third. Each run so sees ticks + 1 ten-second sleeps and, under "saved", one
  // pass per tick.
  for (std::size_t ticks : {0u, 2u}) {
    sleeps.clear();
    fake_shell::clear_records(app);
    stop_at = ticks + 1;
    EXPECT_THROW(vede::run_background_worker(app, looping), Stop);
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(ticks + 1, std::chrono::seconds(10)));
    EXPECT_EQ(passes(), ticks);
  }
}

}  // namespace
