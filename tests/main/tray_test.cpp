// The tray, the search shortcut and the search window, on the FAKE shell.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "main/app_fixture.h"
#include "main/search_keys.h"
#include "main/search_window.h"
#include "main/tray.h"

namespace app_test {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;
using Ev = shell::TrayIconEvent;

// Adds nothing to AppFixture; every test below uses its helpers and members, such as start(),
// start_linked(), site_, later_starts_, slow_uploads and the in-flight counters.
class Tray : public AppFixture {};

TEST_F(Tray, MenuHasTheFourteenEntriesInOrder) {
  struct Row {
    bool separator;
    const char* id;
    const char* text;
  };
  // Fourteen rows, three of them separators. A separator row leaves id and text empty because the
  // loop below compares only its separator flag.
  const Row rows[] = {
      {false, "open", "Open varnok Vede"},
      {false, "sync", "Vede now"},
      {true, "", ""},
      {false, "search", "Search varnok"},
      {false, "page:/market", "My market"},
      {false, "page:/deals", "Deals"},
      {false, "page:/movers", "Price movers"},
      {true, "", ""},
      {false, "page:/vivure", "My ledger"},
      {false, "page:/vivure/auctions", "My auctions"},
      {false, "page:/watchlist", "My watchlist"},
      {false, "page:/alerts", "Price alerts"},
      {true, "", ""},
      {false, "quit", "Quit"},
  };
  shell::App& app = start();
  const auto menu = fake_shell::tray_menu(app);
  ASSERT_TRUE(menu);
  // The sizes are checked first, so the indexed loop cannot read past the end of either the menu
  // or rows.
  ASSERT_EQ(menu->size(), std::size(rows));
  for (std::size_t i = 0; i < menu->size(); ++i) {
    EXPECT_EQ((*menu)[i].separator, rows[i].separator) << i;
    if (!rows[i].separator) {
      EXPECT_EQ((*menu)[i].id, rows[i].id) << i;
      EXPECT_EQ((*menu)[i].text, rows[i].text) << i;
    }
  }
  // The icon must carry the same menu as the one tray_menu reports, and the tooltip is checked
  // exactly.
  const auto icon = fake_shell::tray_icon(app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->menu.size(), menu->size());
  EXPECT_EQ(icon->tooltip, "varnok Vede");
}

TEST_F(Tray, PageItemsOpenTheirSitePages) {
  shell::App& app = start();
  // substr(5) drops the "page:" prefix, so "page:/deals" must open the site base followed by
  // "/deals". The records are cleared before each click, so each click must open exactly one URL.
  for (const char* id : {"page:/market", "page:/deals", "page:/movers", "page:/vivure",
                         "page:/vivure/auctions", "page:/watchlist", "page:/alerts"}) {
    fake_shell::clear_records(app);
    fake_shell::click_tray_item(app, id);
    EXPECT_EQ(fake_shell::opened_urls(app), Calls{site_.base() + std::string(id).substr(5)});
  }
  fake_shell::clear_records(app);
  // These are near misses of real ids: a capitalised path, an empty path, a trailing slash, a
  // capitalised prefix, an unknown id and an empty id. None of them may open a URL, touch a window
  // or set an exit code, so ids must match exactly.
  for (const char* id : {"page:/Market", "page:", "page:/vivure/", "Page:/market", "bogus", ""}) {
    fake_shell::click_tray_item(app, id);
  }
  EXPECT_TRUE(fake_shell::opened_urls(app).empty());
  EXPECT_TRUE(fake_shell::window_calls(app).empty());
  EXPECT_FALSE(fake_shell::exit_code(app));
}

TEST_F(Tray, OpenShowsTheMainWindow) {
  shell::App& app = start();
  // Hiding first means the "open" item must bring the window back with show, unminimise and focus,
  // in that order.
  shell::hide_window(app, "main");
  fake_shell::clear_records(app);
  fake_shell::click_tray_item(app, "open");
  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"show:main", "unminimise:main", "focus:main"}));
}

TEST_F(Tray, VedeNowTwiceRunsTwoForcedNotifyingPassesInTurn) {
  shell::App& app = start_linked();
  // Each upload takes 60 ms, so the second click arrives while the first pass still runs.
  // most_in_flight_ staying at 1 shows that the two passes ran one after the other. Both passes
  // are forced, so the second sends the unchanged file again, and both notify.
  slow_uploads(60ms);
  fake_shell::click_tray_item(app, "sync");
  fake_shell::click_tray_item(app, "sync");
  ASSERT_TRUE(eventually([&] { return fake_shell::notifications(app).size() == 2; }));
  EXPECT_EQ(site_.requests_to(kUploadPath).size(), 2u) << "the second pass sends the file again";
  EXPECT_EQ(most_in_flight_.load(), 1);
  for (const auto& n : fake_shell::notifications(app)) {
    EXPECT_EQ(n.title, "varnok Vede");
    EXPECT_EQ(n.body, "1 new record sent to your ledger.");
  }
  EXPECT_TRUE(eventually([&] { return fake_shell::events_named(app, "status").size() == 2; }));
}

TEST_F(Tray, VedeNowRunsItsPassOnAThreadOfTheSeamsAndSurvivesAFailedStart) {
  std::vector<std::function<void()>> held;
  bool fail_start = false;
  // The pass body is held rather than run, so the test decides when it runs. When fail_start is
  // set, the hook throws the error a failed thread start raises.
  later_starts_ = [&](std::function<void()> body) {
    if (fail_start)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    held.push_back(std::move(body));
  };
  shell::App& app = start_linked();
  slow_uploads(0ms);
  const auto before = state_copy(app);

  fake_shell::click_tray_item(app, "sync");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(site_.requests_to(kUploadPath).empty()) << "the pass waits for its thread";
  // Running the held body on the test thread performs the pass: one upload and one notification.
  held.front()();
  EXPECT_EQ(site_.requests_to(kUploadPath).size(), 1u);
  EXPECT_EQ(fake_shell::notifications(app).size(), 1u);

  // No thread: the click does nothing, and the tray still answers.
  fail_start = true;
  // This snapshot is taken after the first pass, so the failed start below can be shown to leave
  // the error and the uploaded signatures exactly as that pass left them.
  const auto after_pass = state_copy(app);
  fake_shell::click_tray_item(app, "sync");
  EXPECT_EQ(site_.requests_to(kUploadPath).size(), 1u);
  EXPECT_EQ(fake_shell::notifications(app).size(), 1u);
  const auto now = state_copy(app);
  EXPECT_EQ(now.error, after_pass.error);
  EXPECT_EQ(now.config.uploaded, after_pass.config.uploaded);
  // The upload key is compared with the state from before any pass, since neither pass may unlink
  // the computer.
  EXPECT_EQ(now.upload_key, before.upload_key);
  fake_shell::clear_records(app);
  fake_shell::click_tray_item(app, "open");
  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"show:main", "unminimise:main", "focus:main"}));
}

TEST_F(Tray, VedeNowWithoutALinkDoesNothing) {
  int passes = 0;
  // The body runs synchronously, and passes counts started passes. The pass is started even
  // without a key, but it must send no request and push no status.
  later_starts_ = [&](std::function<void()> body) {
    body();  // the click's pass runs to its end before the click returns
    ++passes;
  };
  make_game("_forever_", true);
  shell::App& app = start();  // found the folder, but no key
  fake_shell::click_tray_item(app, "sync");
  ASSERT_EQ(passes, 1);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(fake_shell::events_named(app, "status").empty());
}

TEST_F(Tray, QuitExitsWithZeroWhileAPassRuns) {
  shell::App& app = start_linked();
  // Uploads take 200 ms, so quit lands while one is in flight. The exit code 0 is recorded while
  // in_flight_ is still 1, and the pass still finishes afterwards and pushes its status.
  slow_uploads(200ms);
  fake_shell::click_tray_item(app, "sync");
  ASSERT_TRUE(eventually([&] { return in_flight_.load() == 1; }));
  fake_shell::click_tray_item(app, "quit");
  EXPECT_EQ(fake_shell::exit_code(app), 0);
  EXPECT_EQ(in_flight_.load(), 1) << "quit did not wait for the pass";
  EXPECT_TRUE(eventually([&] { return !fake_shell::events_named(app, "status").empty(); }));
}

TEST_F(Tray, OnlyALeftButtonReleaseShowsTheMainWindow) {
  struct Case {
    Ev event;
    bool shows;
  };
  // Of these eight events, only a single click released with the left button may show the window.
  // Press, other buttons, double click, enter, move and leave must not.
  const Case cases[] = {
      {{Ev::Kind::Click, Ev::Button::Left, Ev::State::Up}, true},
      {{Ev::Kind::Click, Ev::Button::Left, Ev::State::Down}, false},
      {{Ev::Kind::Click, Ev::Button::Right, Ev::State::Up}, false},
      {{Ev::Kind::Click, Ev::Button::Middle, Ev::State::Up}, false},
      {{Ev::Kind::DoubleClick, Ev::Button::Left, Ev::State::Up}, false},
      {{Ev::Kind::Enter, Ev::Button::Left, Ev::State::Up}, false},
      {{Ev::Kind::Move, Ev::Button::Left, Ev::State::Up}, false},
      {{Ev::Kind::Leave, Ev::Button::Left, Ev::State::Up}, false},
  };
  shell::App& app = start();
  for (const auto& c : cases) {
    fake_shell::clear_records(app);
    // Each event must be reported as delivered, so a case with no window calls is an ignored event
    // and not a lost one.
    ASSERT_TRUE(fake_shell::tray_icon_event(app, c.event));
    EXPECT_EQ(!fake_shell::window_calls(app).empty(), c.shows)
        << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button)
        << static_cast<int>(c.event.state);
  }
}

// ---- the search shortcut and window -------------------------------------------------

TEST_F(Tray, SearchWindowIsBuiltOnceThenShownAgain) {
  shell::App& app = start();
  // The default search keys are expected to parse. The dereference assumes this.
  const auto shortcut = *shell::parse_shortcut(vede::kDefaultSearchKeys);

  // A release must change nothing; only a press acts.
  EXPECT_TRUE(fake_shell::press_shortcut(app, shortcut, shell::ShortcutState::Released));
  EXPECT_TRUE(fake_shell::window_calls(app).empty()) << "a release does nothing";

  // The first press builds the window visible and focused, with no show calls and no search-shown
  // event.
  fake_shell::press_shortcut(app, shortcut);
  EXPECT_EQ(fake_shell::window_calls(app), Calls{"create:search"});
  EXPECT_TRUE(fake_shell::events(app).empty()) << "a new window needs no event";
  const auto search = fake_shell::window(app, "search");
  ASSERT_TRUE(search);
  const shell::WindowSpec& spec = search->spec;
  EXPECT_EQ(spec.page, "search.html");
  EXPECT_EQ(spec.title, "Search varnok");
  EXPECT_EQ(spec.width, 560);
  EXPECT_EQ(spec.height, 132);
  EXPECT_TRUE(spec.centred && spec.always_on_top && spec.focused && spec.visible);
  EXPECT_FALSE(spec.resizable || spec.minimisable || spec.maximisable);
  EXPECT_TRUE(spec.closable);

  // Both routes reach an existing window. Each must show, unminimise and focus it, and send one
  // search-shown event whose payload is JSON null.
  for (int i = 0; i < 2; ++i) {  // the shortcut, then the tray's item
    fake_shell::clear_records(app);
    if (i == 0) {
      fake_shell::press_shortcut(app, shortcut);
    } else {
      fake_shell::click_tray_item(app, "search");
    }
    EXPECT_EQ(fake_shell::window_calls(app),
              (Calls{"show:search", "unminimise:search", "focus:search"}));
    const auto shown = fake_shell::events_named(app, "search-shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].payload, "null");
  }
}

TEST_F(Tray, AFailedSearchWindowBuildIsTriedAgain) {
  shell::App& app = start();
  // The first build fails. The second click builds again instead of treating the window as
  // present, so exactly two create calls are recorded and no event is sent.
  fake_shell::set_options(app, {.config_dir = config_.string(), .fail_window_create = true});
  fake_shell::click_tray_item(app, "search");
  fake_shell::set_options(app, {.config_dir = config_.string()});
  fake_shell::click_tray_item(app, "search");
  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"create:search", "create:search"}));
  EXPECT_TRUE(fake_shell::window(app, "search"));
  EXPECT_TRUE(fake_shell::events(app).empty());
}

}  // namespace
}  // namespace app_test
