// Start-up on the FAKE shell: the services, the setup hook's steps and the
// hidden-start rule, the close and second-launch handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "build_config.h"
#include "main/app.h"
#include "main/app_fixture.h"
#include "main/search_keys.h"
#include "main/settings.h"
#include "main/status.h"
#include "main/tray.h"
#include "main/windows.h"

namespace app_test {
namespace {

using Calls = std::vector<std::string>;

// Empty subclass that puts the tests below under the Startup suite while they use the fixture
// helpers such as seams, new_app, start, state_copy and the stored-key and settings stubs.
class Startup : public AppFixture {};

TEST_F(Startup, ServicesInTheirOrderAndTheHandlers) {
  // The services list is compared exactly, so adding, dropping or reordering a service breaks this
  // test.
  const shell::Builder b = vede::make_shell_builder(seams());
  using S = shell::Service;
  EXPECT_EQ(b.services, (std::vector<S>{S::SingleInstance, S::Autostart, S::Notifications,
                                        S::Dialogs, S::GlobalShortcut}));
  EXPECT_EQ(b.autostart_args, std::vector<std::string>{"--hidden"});
  // Each of the five handlers is only checked for being set here; the tests below drive them
  // through the fake shell.
  EXPECT_TRUE(b.on_second_instance && b.on_shortcut && b.setup && b.on_window_event &&
              b.on_command);
}

TEST_F(Startup, SetupBuildsStateTrayShortcutAndStartsTheWorkerLast) {
  // The folder need not exist; setup only has to carry the stored folder and schedule into the
  // state unchanged.
  const std::string settings = R"({"folder": "/nowhere/_forever_", "schedule": "5"})";
  write_settings(settings);
  shell::App& app = new_app();
  ASSERT_TRUE(vede::setup_app(app, seams()));

  const vede::AppState state = state_copy(app);
  EXPECT_EQ(state.settings_path, settings_path().string());
  EXPECT_EQ(state.config.folder, "/nowhere/_forever_");
  EXPECT_EQ(state.config.schedule, "5");
  EXPECT_FALSE(state.upload_key);
  // last_check is set to the time of setup; the two-second tolerance allows for the clock moving
  // while the test runs.
  EXPECT_NEAR(static_cast<double>(state.last_check), static_cast<double>(vede::now_secs()), 2);

  ASSERT_TRUE(fake_shell::tray_menu(app));
  // The tray menu must hold exactly 14 entries, so adding or removing a menu item means changing
  // this count.
  EXPECT_EQ(fake_shell::tray_menu(app)->size(), 14u);
  const auto icon = fake_shell::tray_icon(app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip, "varnok Vede");
  // With no hotkey settings stored, setup registers the default search keys once and makes no
  // other shortcut call.
  EXPECT_EQ(fake_shell::shortcut_calls(app), Calls{"register:Control+Alt+Shift+KeyF"});

  // One worker start is expected, after the tray and shortcut steps have succeeded.
  EXPECT_EQ(worker_starts(), 1);
  // Compared byte for byte with what the test wrote, so setup must not rewrite settings it has
  // only read.
  EXPECT_EQ(testing_support::read_file(settings_path()), settings) << "nothing changed: not saved";
  // Without an upload key the main window is left visible.
  EXPECT_TRUE(fake_shell::window(app, "main")->visible);
}

TEST_F(Startup, SetupFailures) {
  // what names the case in failure messages, options make the fake shell fail one step,
  // no_config_dir takes the configuration folder away, and worker_ok decides whether the fake
  // worker start succeeds.
  struct Case {
    const char* what;
    fake_shell::Options options;
    bool no_config_dir;
    bool worker_ok;
  };
  const Case cases[] = {
      {"no configuration folder", {}, true, true},
      {"tray menu", {.fail_tray_menu = true}, false, true},
      {"tray icon", {.fail_tray_icon = true}, false, true},
      {"worker thread", {}, false, false},
  };
  for (const auto& c : cases) {
    // Set on every case, so only the worker-thread case makes the worker start fail.
    worker_starts_ok_ = c.worker_ok;
    shell::App& app = new_app({"vede"}, c.options);
    // Applied after new_app, because the other cases pass their failure through the creation
    // options instead.
    if (c.no_config_dir) fake_shell::set_options(app, {.config_dir = std::nullopt});
    // Any one of these failures must make setup return false.
    EXPECT_FALSE(vede::setup_app(app, seams())) << c.what;
  }
}

// What a start does with the window and the game search, for the cases that
// need no upload key.
TEST_F(Startup, HiddenStartWithoutAKey) {
  // args are the process arguments; folder_saved says whether a settings file with a folder is
  // written before the start.
  struct Case {
    std::vector<std::string> args;
    bool folder_saved;
  };
  const Case cases[] = {
      {{"vede", "--hidden"}, true},   // folder but no key: stays visible, no search
      {{"--hidden"}, true},           // the same as the first argument
      {{"vede"}, false},              // nothing saved, nothing found
      {{"vede", "--hidden"}, false},  // no folder: searches (finds nothing)
  };
  for (const auto& c : cases) {
    // Removed first so no case sees a settings file left by the one before.
    std::filesystem::remove(settings_path());
    if (c.folder_saved) write_settings(R"({"folder": "/nowhere/_forever_"})");
    shell::App& app = start(c.args);
    // Without a key, --hidden never hides the window, in every case below.
    EXPECT_TRUE(fake_shell::window(app, "main")->visible) << testing::PrintToString(c.args);
    const auto state = state_copy(app);
    EXPECT_EQ(state.config.folder.has_value(), c.folder_saved);
    EXPECT_FALSE(state.error);
    // settings_written is true only where the test itself wrote a file, since the search finds no
    // game here.
    EXPECT_EQ(settings_written(), c.folder_saved) << "a search that finds nothing saves nothing";
  }
}

TEST_F(Startup, FirstRunSearchStoresTheForeverInstall) {
  // Two installs exist; only the _forever_ one may be picked.
  make_game("_retail_");
  const auto forever = make_game("_forever_");
  shell::App& app = start({"vede"});
  EXPECT_EQ(state_copy(app).config.folder, forever.string());
  // The found folder is saved at once and reads back through load_settings.
  ASSERT_TRUE(settings_written());
  EXPECT_EQ(vede::load_settings(settings_path().string()).folder, forever.string());
}

// Files far larger than memory (sparse, 64 GiB) where the start reads whole
// files: a settings file, which gives the defaults and so the first-run search,
// and the addon's version file of the install that search finds. The start
// completes; the found folder replaces the settings file.
TEST_F(Startup, HugeSettingsAndVersionFilesAreReadAsUnreadable) {
  const auto forever = make_game("_forever_");
  testing_support::write_sparse_file(forever / "Interface" / "AddOns" / "VarnokVivure" /
                                     "VarnokVivure.toc");
  // An unreadable settings file counts as the defaults, which hold no folder, so the search runs
  // and its result overwrites this file.
  testing_support::write_sparse_file(settings_path());
  shell::App& app = start({"vede"});
  EXPECT_EQ(state_copy(app).config.folder, forever.string());
  EXPECT_EQ(vede::load_settings(settings_path().string()).folder, forever.string());
  const auto status = vede::build_status(app, shared(app));
  EXPECT_EQ(status.folder, forever.string());
  // The oversized version file gives no addon version instead of making the status fail.
  EXPECT_EQ(status.addon_version, std::nullopt);
}

TEST_F(Startup, FirstRunSearchIgnoresInstallsThatAreNotForever) {
  make_game("_retail_");
  shell::App& app = start({"vede"});
  // Only a _retail_ install exists, so the search finds nothing: no folder, no error and no
  // settings file.
  EXPECT_FALSE(state_copy(app).config.folder);
  EXPECT_FALSE(state_copy(app).error);
  EXPECT_FALSE(settings_written());
}

TEST_F(Startup, HiddenStartWithAKey) {
  // The stored text begins with the build's key prefix, so it counts as a key.
  stored_key_ = std::string(build::kKeyPrefix) + "startup-key";
  const auto forever = make_game("_forever_");
  struct Case {
    std::vector<std::string> args;
    bool folder_saved;
    bool hidden;
  };
  // Only an argument exactly equal to --hidden hides the window, in any position, the first
  // included; a change of case, extra characters or a trailing space do not, and a start with no
  // saved folder stays visible even though its search finds the game.
  const Case cases[] = {
      {{"vede", "--hidden"}, true, true},
      {{"--hidden"}, true, true},
      {{"vede", "x", "--hidden"}, true, true},
      {{"vede", "--Hidden"}, true, false},
      {{"vede", "x--hidden"}, true, false},
      {{"vede", "--hidden "}, true, false},
      {{"vede"}, true, false},
      // Key but no folder: the search runs and finds the game, yet the window stays.
      {{"vede", "--hidden"}, false, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(settings_path());
    if (c.folder_saved) write_settings(R"({"folder": "/nowhere/_forever_"})");
    shell::App& app = new_app(c.args);
    ASSERT_TRUE(vede::setup_app(app, seams()));
    const auto state = state_copy(app);
    EXPECT_TRUE(state.upload_key);
    EXPECT_EQ(fake_shell::window(app, "main")->visible, !c.hidden)
        << testing::PrintToString(c.args);
    // Without a saved folder the search result fills it, so the expected folder is the install
    // made above.
    EXPECT_EQ(state.config.folder,
              c.folder_saved ? std::string("/nowhere/_forever_") : forever.string());
    // The tray icon is built in every case, hidden or not.
    EXPECT_TRUE(fake_shell::tray_icon(app));
  }
}

TEST_F(Startup, OnlyATextWithTheKeyPrefixIsAKeyAndItIsKeptWhole) {
  const std::string prefix = build::kKeyPrefix;
  struct Case {
    std::string stored;
    bool is_key;
  };
  // A cut-off prefix and a text that merely contains the prefix are rejected; the prefix alone, or
  // followed by any text including trailing whitespace, is a key.
  const Case cases[] = {
      {prefix.substr(0, 3), false},
      {"abcd" + prefix, false},
      {prefix, true},
      {prefix + "key with trailing space \t ", true},
  };
  for (const auto& c : cases) {
    stored_key_ = c.stored;
    shell::App& app = start();
    const auto key = state_copy(app).upload_key;
    // The message prints only the length, not the stored text.
    EXPECT_EQ(key.has_value(), c.is_key) << "case of length " << c.stored.size();
    if (key) {
      // Compared with == inside EXPECT_TRUE, so a failure does not print the key.
      EXPECT_TRUE(*key == c.stored) << "the key was changed on reading";
    }
    // The fake store's item must be exactly as it was: reading must not trim or rewrite it.
    EXPECT_TRUE(fake_shell::stored_key(app) == c.stored) << "reading the key changed the item";
  }
  stored_key_.reset();
  EXPECT_FALSE(state_copy(start()).upload_key) << "a missing item gives no key";
}

TEST_F(Startup, PasswordStoreFailuresGiveNoKeyAndNoError) {
  stored_key_ = std::string(build::kKeyPrefix) + "k";
  // One case fails opening the store and the other fails reading it; both must leave no key and no
  // error in the state.
  const fake_shell::KeyStoreFailures failures[] = {{.open = "no store"}, {.read = "locked"}};
  for (const auto& f : failures) {
    fake_shell::Options options;
    options.key_store_failures = f;
    shell::App& app = start({"varnok-vede"}, options);
    EXPECT_FALSE(state_copy(app).upload_key);
    EXPECT_FALSE(state_copy(app).error);
  }
}

TEST_F(Startup, SearchShortcutRegistration) {
  {
    // Held by another program: start-up completes and the status says so.
    shell::App& app = new_app();
    // hold_elsewhere marks the default search keys as owned by another program, so registering
    // them fails.
    fake_shell::hold_elsewhere(app, *shell::parse_shortcut(vede::kDefaultSearchKeys));
    ASSERT_TRUE(vede::setup_app(app, seams()));
    // Nothing is registered, yet setup succeeds, and the status shows the shortcut as wanted but
    // taken.
    EXPECT_TRUE(fake_shell::registered_shortcuts(app).empty());
    const auto status = vede::build_status(app, shared(app));
    EXPECT_TRUE(status.hotkey);
    EXPECT_TRUE(status.hotkey_taken);
  }
  {
    // With hotkey false no register call is made at all, even though keys are stored.
    write_settings(R"({"hotkey": false, "hotkey_keys": "Control+Alt+Shift+KeyG"})");
    shell::App& app = new_app();
    ASSERT_TRUE(vede::setup_app(app, seams()));
    EXPECT_TRUE(fake_shell::shortcut_calls(app).empty());
  }
  {
    write_settings(R"({"hotkey_keys": "Ctrl+Shift+KeyG"})");  // breaks a rule: the default
    shell::App& app = new_app();
    ASSERT_TRUE(vede::setup_app(app, seams()));
    // The stored keys are not registered; the default combination is registered in their place.
    EXPECT_EQ(fake_shell::shortcut_calls(app), Calls{"register:Control+Alt+Shift+KeyF"});
  }
}

TEST_F(Startup, CloseRequestsHideAndTheTrayShowsTheWindowAgain) {
  shell::App& app = start();
  fake_shell::click_tray_item(app, "search");  // builds the search window
  for (const char* label : {"main", "search"}) {
    // Closing returns true and hides the window; the window still exists afterwards.
    EXPECT_TRUE(fake_shell::request_close(app, label)) << label;
    ASSERT_TRUE(fake_shell::window(app, label)) << label;
    EXPECT_FALSE(fake_shell::window(app, label)->visible) << label;
  }
  // The tray's open item shows the main window again, and no exit code is set at any point.
  fake_shell::click_tray_item(app, "open");
  EXPECT_TRUE(fake_shell::window(app, "main")->visible);
  EXPECT_FALSE(fake_shell::exit_code(app));
}

// Without a tray the program must stay in reach: a window hidden at start is
// shown once the wait for a tray runs out, and closing the main window ends
// the program. A tray, there at start or coming later, keeps the usual rules.
// The page hears at once whether a tray is there, and of every change.
TEST_F(Startup, WithoutATrayTheProgramStaysInReach) {
  stored_key_ = std::string(build::kKeyPrefix) + "k";
  write_settings(R"({"folder": "/nowhere/_forever_"})");
  // What happens after the start: nothing, a tray arriving before the wait ends, the wait running
  // out, or the wait running out and the tray arriving later.
  enum class Then { Nothing, TrayComes, WaitRunsOut, WaitRunsOutThenTrayComes };
  // at_wait_end holds the window calls expected once the waits end, told says whether the no-tray
  // line goes to stderr, and close_ends says whether closing main then exits with 0.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool tray_at_start;
    Then then;
    Calls at_wait_end;
    bool told;
    bool close_ends;
  };
  // The three calls that bring the main window forward, in this order.
  const Calls shown{"show:main", "unminimise:main", "focus:main"};
  const std::vector<std::string> hidden{"vede", "--hidden"};
  const Case cases[] = {
      {"--hidden with a tray", hidden, true, Then::Nothing, {}, false, false},
      {"--hidden, a tray comes in time", hidden, false, Then::TrayComes, {}, false, false},
      {"--hidden without a tray", hidden, false, Then::WaitRunsOut, shown, true, true},
      {"a plain start without a tray", {"vede"}, false, Then::WaitRunsOut, {}, true, true},
      {"--hidden, a tray comes late", hidden, false, Then::WaitRunsOutThenTrayComes, shown, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stderr is captured for each case so the no-tray line can be counted.
    testing::internal::CaptureStderr();
    shell::App& app = start(c.args, {.no_tray = !c.tray_at_start});
    // Hidden cases pass two arguments and the plain start one, so more than one argument means
    // --hidden.
    const bool starts_hidden = c.args.size() > 1;
    EXPECT_EQ(fake_shell::window(app, "main")->visible, !starts_hidden) << "before the wait ends";
    const auto waits = fake_shell::tray_waits(app);
    // A wait is started only when there is no tray at start, and then only one.
    EXPECT_EQ(waits.size(), c.tray_at_start ? 0u : 1u);
    for (const auto limit : waits) EXPECT_LE(limit, 10s) << "a few seconds at most";
    auto page_hears = [&app] { return fake_shell::standing_event(app, "tray"); };
    // The page's tray value is set from the start, before any change.
    EXPECT_EQ(page_hears(), c.tray_at_start ? "true" : "false") << "from the start";

    if (c.then == Then::TrayComes) fake_shell::set_tray(app, true);
    // A tray set before this call counts as arriving in time; end_tray_waits then ends every wait
    // still pending.
    fake_shell::end_tray_waits(app);
    // Only a hidden window left without a tray is brought forward; a plain start is already
    // visible and gets no calls.
    EXPECT_EQ(fake_shell::window_calls(app), c.at_wait_end);
    // Here the tray arrives after the window was already shown, which is what makes closing hide
    // again.
    if (c.then == Then::WaitRunsOutThenTrayComes) fake_shell::set_tray(app, true);
    // The page's last tray value is false exactly in the cases where closing main ends the
    // program.
    EXPECT_EQ(page_hears(), c.close_ends ? "false" : "true");
    // Tray changes reach the page only as the tray event; no status event is sent for them.
    EXPECT_TRUE(fake_shell::events_named(app, "status").empty()) << "the record has no tray";

    fake_shell::click_tray_item(app, "search");  // the search window always just hides
    EXPECT_TRUE(fake_shell::request_close(app, "search"));
    EXPECT_FALSE(fake_shell::exit_code(app));
    // Closing main hides it in every case, and only where no tray is left does it also set exit
    // code 0.
    EXPECT_TRUE(fake_shell::request_close(app, "main"));
    EXPECT_FALSE(fake_shell::window(app, "main")->visible);
    EXPECT_EQ(fake_shell::exit_code(app), c.close_ends ? std::optional<int>(0) : std::nullopt);

    const std::string told = testing::internal::GetCapturedStderr();
    // One line where the wait ran out or no tray was ever there, otherwise nothing.
    EXPECT_EQ(told, c.told ? vede::no_tray_text() + "\n" : "") << "said once";
  }
}

TEST_F(Startup, WithoutATrayAnEarlyCloseEndsTheProgramAndSaysWhyOnce) {
  testing::internal::CaptureStderr();
  shell::App& app = start({"vede"}, {.no_tray = true});
  EXPECT_TRUE(fake_shell::request_close(app, "main"));
  EXPECT_EQ(fake_shell::exit_code(app), 0);
  // The close already ended the program; ending the wait afterwards must not print the no-tray
  // line again.
  fake_shell::end_tray_waits(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), vede::no_tray_text() + "\n");
}

// A tray that goes while the program runs (a panel restarting or crashing):
// the page hears it at once; a hidden window gets the start's grace for the
// tray to come back, then shows, and the loss is said each time.
TEST_F(Startup, ATrayThatGoesWhileRunning) {
  // A key and a folder are stored so that --hidden really hides the window.
  stored_key_ = std::string(build::kKeyPrefix) + "k";
  write_settings(R"({"folder": "/nowhere/_forever_"})");
  const Calls shown{"show:main", "unminimise:main", "focus:main"};
  testing::internal::CaptureStderr();
  shell::App& app = start({"vede", "--hidden"});
  auto page_hears = [&app] { return fake_shell::standing_event(app, "tray"); };
  ASSERT_FALSE(fake_shell::window(app, "main")->visible);
  EXPECT_EQ(page_hears(), "true");

  // Back within the grace: nothing changes.
  fake_shell::set_tray(app, false);
  EXPECT_EQ(page_hears(), "false");
  const auto waits = fake_shell::tray_waits(app);
  ASSERT_EQ(waits.size(), 1u);
  // A tray lost while running gets the same 5000 ms grace as at start.
  EXPECT_EQ(waits[0], 5000ms) << "the start's grace";
  fake_shell::set_tray(app, true);
  EXPECT_EQ(page_hears(), "true");
  fake_shell::end_tray_waits(app);
  // The tray came back before the wait ended, so no window calls were made.
  EXPECT_EQ(fake_shell::window_calls(app), Calls{});

  // Gone for good: the window shows, and closing it ends the program.
  for (int loss = 1; loss <= 2; ++loss) {
    SCOPED_TRACE(loss);
    // Records are cleared each round so window_calls holds only this loss's calls.
    fake_shell::clear_records(app);
    fake_shell::set_tray(app, false);
    fake_shell::end_tray_waits(app);
    EXPECT_EQ(fake_shell::window_calls(app), shown);
    // The tray comes back; the user hides the window again.
    fake_shell::set_tray(app, true);
    // With the tray back, closing main hides the window again without exiting.
    EXPECT_TRUE(fake_shell::request_close(app, "main"));
    EXPECT_FALSE(fake_shell::exit_code(app));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            vede::no_tray_text() + "\n" + vede::no_tray_text() + "\n")
      << "said once for each loss";

  // With the window shown, losing the tray only changes what closing does.
  fake_shell::second_launch(app, {"vede"});
  fake_shell::clear_records(app);
  fake_shell::set_tray(app, false);
  // No grace wait is started while the window is already shown.
  EXPECT_TRUE(fake_shell::tray_waits(app).empty());
  EXPECT_EQ(page_hears(), "false");
  EXPECT_TRUE(fake_shell::request_close(app, "main"));
  EXPECT_EQ(fake_shell::exit_code(app), 0);
}

TEST_F(Startup, SecondLaunchShowsUnminimisesAndFocuses) {
  shell::App& app = start();
  fake_shell::minimise(app, "main");
  // The window is both minimised and hidden, so all three calls are needed to bring it back.
  shell::hide_window(app, "main");
  fake_shell::clear_records(app);
  // Even with --hidden and a working folder, a second launch brings the window forward.
  ASSERT_TRUE(fake_shell::second_launch(app, {"vede", "--hidden"}, "/tmp"));
  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"show:main", "unminimise:main", "focus:main"}));
  const auto main = fake_shell::window(app, "main");
  EXPECT_TRUE(main->visible && !main->minimised && main->focused);
}

// The configuration the shell is run with: the main window and a 32x32 icon.
shell::AppContext test_context() {
  // Four bytes for each of 32x32 pixels, static so the pointer placed in the context stays valid
  // after test_context returns.
  static const std::uint8_t pixels[32 * 32 * 4] = {};
  shell::AppContext context;
  context.windows = {main_window_spec()};
  context.window_icon = {32, 32, pixels};
  return context;
}

struct RunCase {
  const char* what;
  // Called by run_shell_app to build its context; a builder that throws is one of the failure
  // cases.
  vede::ContextBuilder context;
  fake_shell::Options options;
  // The exit status run_shell_app must return.
  int status;
  std::string report;  // the start of what goes to stderr
};

TEST_F(Startup, RunReportsAFailedStartWithStatus101) {
  // Setup and window failures share the generic prefix; a failing context builder reports its
  // exception text after a prefix of its own.
  const RunCase cases[] = {
      {"setup fails",
       test_context,
       {.config_dir = std::nullopt},
       101,
       "varnok Vede could not start: "},
      {"window fails",
       test_context,
       {.config_dir = "/tmp", .fail_window_create = true},
       101,
       "varnok Vede could not start: "},
      {"configuration fails",
       []() -> shell::AppContext { throw std::runtime_error("no pages"); },
       {},
       101,
       "varnok Vede could not build its configuration: no pages"},
  };
  for (const auto& c : cases) {
    // The options apply to the App that run_shell_app creates itself.
    fake_shell::set_run_options(c.options);
    char arg0[] = "varnok-vede";
    char* argv[] = {arg0, nullptr};
    testing::internal::CaptureStderr();
    const int status = vede::run_shell_app(1, argv, c.context, seams());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.what;
    // rfind from position 0 checks that stderr begins with the expected report.
    EXPECT_EQ(err.rfind(c.report, 0), 0u) << err;
    // The report must be a single line, so exactly one newline.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
  }
  // Reset so later tests get the default run options.
  fake_shell::set_run_options({});
}

TEST_F(Startup, RunCreatesTheMainWindowAndRunsSetup) {
  // The fixture's configuration folder is used, so setup finds the fixture's settings path.
  fake_shell::set_run_options({.config_dir = config_.string()});
  char arg0[] = "varnok-vede";
  char arg1[] = "--hidden";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(vede::run_shell_app(2, argv, test_context, seams()), 0);
  shell::App* app = fake_shell::last_run_app();
  ASSERT_TRUE(app);
  // process_args gives the arguments as passed, the program name included.
  EXPECT_EQ(shell::process_args(*app), (std::vector<std::string>{"varnok-vede", "--hidden"}));
  EXPECT_TRUE(fake_shell::window(*app, "main"));
  EXPECT_TRUE(shell::managed(*app));
  const auto icon = fake_shell::tray_icon(*app);
  ASSERT_TRUE(icon);
  // The tray icon reuses the 32x32 window icon from test_context.
  ASSERT_TRUE(icon->icon) << "the tray shows the window icon";
  EXPECT_EQ(icon->icon->width, 32u);
  EXPECT_EQ(icon->icon->height, 32u);
  EXPECT_EQ(worker_starts(), 1);
  fake_shell::set_run_options({});
}

}  // namespace
}  // namespace app_test
