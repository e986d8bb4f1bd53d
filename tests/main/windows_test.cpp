/*
 * Checks the window helpers against the fake shell, which records each window call as "verb:label"
 * and keeps each window's visible, minimised and focused flags. Each test calls clear_records
 * after its setup, so the recorded calls are only those made by the helper under test. The tests
 * cover showing the main window, its absence, turning a close request into a hide, and reading the
 * start argument.
 */
#include "main/windows.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace {

using Calls = std::vector<std::string>;

// Builds a WindowSpec with only its label set; every other field keeps its default.
shell::WindowSpec spec(const std::string& label) {
  shell::WindowSpec s;
  s.label = label;
  return s;
}

TEST(Windows, ShowMainWindowShowsUnminimisesAndFocusesInOrder) {
  auto& app = fake_shell::new_app();
  ASSERT_TRUE(shell::create_window(app, spec("main")));
  shell::hide_window(app, "main");
  fake_shell::minimise(app, "main");
  // Drops the calls made while hiding and minimising, so the list holds only what show_main_window
  // asks.
  fake_shell::clear_records(app);

  vede::show_main_window(app);

  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"show:main", "unminimise:main", "focus:main"}));
  auto main = fake_shell::window(app, "main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimised);
  EXPECT_TRUE(main->focused);
}

TEST(Windows, WithoutAMainWindowNothingIsAsked) {
  auto& app = fake_shell::new_app();
  shell::create_window(app, spec("search"));
  fake_shell::clear_records(app);
  EXPECT_FALSE(vede::find_main_window(app));
  vede::show_main_window(app);
  EXPECT_TRUE(fake_shell::window_calls(app).empty());
}

TEST(Windows, CloseRequestIsVetoedAndHidesThatWindow) {
  auto& app = fake_shell::new_app();
  shell::Builder b;
  // Installing this builder routes window events to hide_on_close, so the fake's request_close
  // reaches it for either window.
  b.on_window_event = vede::hide_on_close;
  fake_shell::install(app, b);
  shell::create_window(app, spec("main"));
  shell::create_window(app, spec("search"));
  fake_shell::clear_records(app);

  EXPECT_TRUE(fake_shell::request_close(app, "search"));
  EXPECT_TRUE(fake_shell::request_close(app, "main"));
  EXPECT_EQ(fake_shell::window_calls(app), (Calls{"hide:search", "hide:main"}));
  ASSERT_TRUE(fake_shell::window(app, "main"));
  EXPECT_FALSE(fake_shell::window(app, "main")->visible);

  // A default-constructed event is not a close request, so prevent_close stays false and no call
  // is recorded: the count stays at the two hides.
  shell::WindowEvent other;  // any other event is left alone
  vede::hide_on_close(app, "main", other);
  EXPECT_FALSE(other.prevent_close);
  EXPECT_EQ(fake_shell::window_calls(app).size(), 2u);
}

TEST(Windows, StartedHiddenMatchesTheWholeArgumentAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // Only an argument exactly equal to "--hidden" counts, at any position including the first. A
  // different case, a trailing space, a prefix or "=1" each fail, and an empty list is not hidden.
  const Case cases[] = {
      {{"vede", "--hidden"}, true},
      {{"--hidden"}, true},
      {{"vede", "-x", "--hidden", "y"}, true},
      {{"vede"}, false},
      {{}, false},
      {{"vede", "--Hidden"}, false},
      {{"vede", "--hidden "}, false},
      {{"vede", "x--hidden"}, false},
      {{"vede", "--hidden=1"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vede::started_hidden(c.args), c.hidden) << testing::PrintToString(c.args);
  }
}

}  // namespace
