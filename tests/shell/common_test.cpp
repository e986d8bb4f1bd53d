/*
 * Checks shell parts that backends share: the content policy header, the order of services added
 * to a builder, and run_steps. run_recorded gives each step a hook that records its name and fails
 * when `fail` names it. Each test then compares the recorded order, the exit code and the error
 * text. The run succeeds with the loop's code, a lost instance claim ends quietly with 0, and any
 * other failed step ends the start with 101 and a message.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/run_steps.h"
#include "shell/shell.h"
#include "support/fake_shell.h"

TEST(ShellCommon, PolicyHeaderAddsScriptSourcesInOrder) {
  shell::AppContext ctx;
  ctx.content_policy = "default-src 'self'";
  ctx.script_hashes = {"'sha256-a'", "'sha256-b'"};
  // The hashes follow 'self' in a script-src clause appended with "; ", in list order.
  EXPECT_EQ(ctx.csp_header(), "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
}

TEST(ShellCommon, ServicesKeepTheirOrder) {
  shell::Builder b;
  shell::add_single_instance(b, nullptr);
  shell::add_autostart(b, {"--hidden"});
  shell::add_notifications(b);
  // Services are listed in the order their add functions were called.
  EXPECT_EQ(b.services,
            (std::vector<shell::Service>{shell::Service::SingleInstance, shell::Service::Autostart,
                                         shell::Service::Notifications}));
  EXPECT_EQ(b.autostart_args, std::vector<std::string>{"--hidden"});
}

namespace {

// Steps that record their calls; `fail` names the one step that fails.
struct RecordedRun {
  std::vector<std::string> calls;
  shell::RunResult result;
};

// `fail` picks the failing hook: "claim" makes the claim return false, and "claim throws" makes it
// throw. With single_instance false, the single-instance service is never added.
RecordedRun run_recorded(const std::string& fail, bool single_instance = true) {
  RecordedRun out;
  auto& calls = out.calls;
  shell::App& app = fake_shell::new_app();
  shell::Builder b;
  if (single_instance) shell::add_single_instance(b, nullptr);
  b.setup = [&](shell::App&) -> base::Result<void> {
    calls.push_back("setup");
    if (fail == "setup") return base::fail("no tray");
    return {};
  };
  shell::AppContext ctx;
  // A window with create_at_start false, listed first, must not be created: only window:main
  // appears in the calls.
  shell::WindowSpec later;
  later.label = "later";
  later.create_at_start = false;
  shell::WindowSpec main_spec;
  main_spec.label = "main";
  ctx.windows = {later, main_spec};
  shell::RunSteps steps;
  steps.claim_single_instance = [&] {
    calls.push_back("claim");
    if (fail == "claim throws") throw std::runtime_error("bus gone");
    return fail != "claim";
  };
  steps.init_toolkit = [&]() -> base::Result<void> {
    calls.push_back("toolkit");
    if (fail == "toolkit") return base::fail("cannot open the display");
    return {};
  };
  steps.init_services = [&] { calls.push_back("services"); };
  steps.create_window = [&](const shell::WindowSpec& spec) {
    calls.push_back("window:" + spec.label);
    return fail != "window";
  };
  steps.run_loop = [&] {
    calls.push_back("loop");
    // 7 becomes the exit code when every step succeeds.
    return 7;
  };
  out.result = shell::run_steps(app, b, ctx, steps);
  return out;
}

}  // namespace

TEST(ShellCommon, RunTakesItsStepsInOrderAndAFailedStepEndsTheStartWith101) {
  using Calls = std::vector<std::string>;
  auto ok = run_recorded("");
  EXPECT_EQ(ok.calls, (Calls{"claim", "toolkit", "services", "window:main", "setup", "loop"}));
  EXPECT_EQ(ok.result.exit_code, 7);
  EXPECT_FALSE(ok.result.error);

  // Without the single-instance service there is no claim step, so the toolkit comes first.
  EXPECT_EQ(run_recorded("", false).calls.front(), "toolkit") << "claimed without the service";

  // A lost claim stops before the toolkit and ends with code 0 and no error.
  auto other = run_recorded("claim");  // another instance runs
  EXPECT_EQ(other.calls, Calls{"claim"});
  EXPECT_EQ(other.result.exit_code, 0);
  EXPECT_FALSE(other.result.error);

  struct Case {
    std::string fail;
    Calls calls;
    std::string error;
  };
  // Each failure stops the steps at once. A thrown claim gives its message, a failed window names
  // its label, and a failed setup wraps its hook's error.
  const Case cases[] = {
      {"claim throws", {"claim"}, "bus gone"},
      {"toolkit", {"claim", "toolkit"}, "cannot open the display"},
      {"window",
       {"claim", "toolkit", "services", "window:main"},
       "could not create the window main"},
      {"setup",
       {"claim", "toolkit", "services", "window:main", "setup"},
       "the setup hook failed: no tray"},
  };
  for (const auto& c : cases) {
    auto run = run_recorded(c.fail);
    EXPECT_EQ(run.calls, c.calls) << c.fail;
    EXPECT_EQ(run.result.exit_code, 101) << c.fail;
    EXPECT_EQ(run.result.error, c.error) << c.fail;
  }
}
