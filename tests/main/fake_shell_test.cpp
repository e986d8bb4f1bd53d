// The fake desktop itself: the drivers other tests rely on.
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The "quick" command answers on the spot with its arguments echoed back. The "slow" command
// answers from a blocking job started inside a spawned task. Any name the handler does not claim
// gets the shell's not-found rejection.
TEST(FakeShell, PageCallsGetOneAnswerAlsoFromATask) {
  auto& app = fake_shell::new_app();
  shell::Builder b;
  // Returning true claims the call. Returning false leaves it to the shell, which rejects it as an
  // unknown command, as the "Quick" case below shows.
  b.on_command = [](shell::App& app, shell::PageCall& call) {
    if (call.name == "quick") {
      call.reply.resolve(call.args.dump());
      return true;
    }
    if (call.name == "slow") {
      // The reply is copied into each lambda, so it can still be answered after on_command has
      // returned.
      shell::spawn_task(app, [&app, reply = call.reply] {
        // The job throws, so the done callback gets a failed Result and rejects with its error
        // text. "no failure" would only appear if a throwing job were reported as success.
        shell::spawn_blocking(
            app, [] { throw std::runtime_error("disk gone"); },
            [reply](base::Result<void> done) { reply.reject(done ? "no failure" : done.error()); });
      });
      return true;
    }
    return false;
  };
  fake_shell::install(app, b);

  // The arguments {"on": true} come back unchanged as the resolved JSON.
  auto quick = fake_shell::call(app, "quick", {{"on", true}});
  EXPECT_TRUE(quick.resolved());
  EXPECT_EQ(quick.json(), nlohmann::json({{"on", true}}));

  auto slow = fake_shell::call(app, "slow");
  EXPECT_TRUE(slow.rejected());
  // The rejection text is the thrown message wrapped by job_failure_text, not the bare "disk
  // gone".
  EXPECT_EQ(slow.text, fake_shell::job_failure_text("disk gone"));

  // "Quick" differs from "quick" only in case, so command names must match exactly.
  auto unknown = fake_shell::call(app, "Quick");
  EXPECT_TRUE(unknown.rejected());
  EXPECT_EQ(unknown.text, shell::command_not_found_text("Quick"));
  // wait_idle confirms the spawned task and job have finished. An empty fault list means none of
  // them escaped with an error.
  EXPECT_TRUE(fake_shell::wait_idle(app));
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

// A second request made while a picker is open joins it instead of opening another. One answer
// then reaches both callbacks.
TEST(FakeShell, OnePickerAtATimeAnswersEveryRequestThatJoinedIt) {
  auto& app = fake_shell::new_app();
  std::vector<std::optional<std::string>> got;
  auto record = [&](std::optional<std::string> folder) { got.push_back(std::move(folder)); };
  shell::pick_folder(app, "Choose", record);
  shell::pick_folder(app, "Again", record);
  // Both requests are pending, and no callback has run yet.
  EXPECT_TRUE(fake_shell::folder_picker_open(app));
  EXPECT_TRUE(got.empty());
  fake_shell::answer_folder_picker(app, "/games");
  EXPECT_FALSE(fake_shell::folder_picker_open(app));
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"/games", "/games"}));
  // Only the first request's title was shown, because "Again" joined the open picker.
  EXPECT_EQ(fake_shell::picker_titles(app), std::vector<std::string>{"Choose"});

  // An answer given ahead of time is kept and used by the next pick_folder at once. The picker
  // never shows as open, and the cancel answer reaches the callback as nullopt.
  fake_shell::answer_folder_picker(app, std::nullopt);  // given before the picker opens
  shell::pick_folder(app, "Choose", record);
  EXPECT_FALSE(fake_shell::folder_picker_open(app));
  EXPECT_EQ(got.back(), std::nullopt);
}

TEST(FakeShell, ShortcutsHeldElsewhereCannotBeRegisteredAndOnlyOursFire) {
  auto& app = fake_shell::new_app();
  int pressed = 0;
  shell::Builder b;
  shell::add_global_shortcut(b, [&](shell::App&, const shell::Shortcut&, shell::ShortcutState s) {
    // Only presses are counted, so other states passed to the handler leave the count alone.
    if (s == shell::ShortcutState::Pressed) ++pressed;
  });
  fake_shell::install(app, b);
  auto ours = *shell::parse_shortcut("Control+Alt+Shift+KeyF");
  auto theirs = *shell::parse_shortcut("Control+Alt+Shift+KeyG");
  // The G shortcut now counts as taken by another program.
  fake_shell::hold_elsewhere(app, theirs);

  EXPECT_TRUE(shell::register_shortcut(app, ours));
  // The refused registration is still recorded in shortcut_calls, as checked below.
  EXPECT_FALSE(shell::register_shortcut(app, theirs));
  EXPECT_TRUE(fake_shell::press_shortcut(app, ours));
  // Pressing a shortcut that is not ours reports false and does not reach the handler.
  EXPECT_FALSE(fake_shell::press_shortcut(app, theirs));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(fake_shell::shortcut_calls(app),
            (std::vector<std::string>{"register:Control+Alt+Shift+KeyF",
                                      "register:Control+Alt+Shift+KeyG"}));
}

TEST(FakeShell, RunCreatesTheStartWindowsThenCallsSetup) {
  // Set before run, so the app that run creates gets this config folder.
  fake_shell::set_run_options({.config_dir = "/cfg"});
  shell::AppContext ctx;
  // A default spec is enough: setup finds a window named "main", so the start windows exist before
  // setup is called.
  ctx.windows.push_back(shell::WindowSpec{});
  shell::Builder b;
  bool window_there = false;
  b.setup = [&](shell::App& app) -> base::Result<void> {
    window_there = shell::window_exists(app, "main");
    return {};
  };
  std::string arg0 = "vede", arg1 = "--hidden";
  char* argv[] = {arg0.data(), arg1.data()};
  // run receives argc 2 and both arguments; process_args returns them in order.
  auto result = shell::run(b, ctx, 2, argv);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(window_there);
  auto* app = fake_shell::last_run_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(shell::process_args(*app), (std::vector<std::string>{"vede", "--hidden"}));
  EXPECT_EQ(shell::config_dir(*app), "/cfg");

  // A failing setup makes run report an error.
  b.setup = [](shell::App&) -> base::Result<void> { return base::fail("no tray"); };
  result = shell::run(b, ctx, 2, argv);
  EXPECT_TRUE(result.error);
}

}  // namespace
