// What the linking tests share: a virtual clock in the shared state's seams, the
// linking threads kept joinable, a fake desktop with a main window, a game
// folder with one saved file and the loopback test site.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/linking.h"
#include "main/seams.h"
#include "main/settings.h"
#include "main/state.h"
#include "site/answers.h"
#include "site/link_flow.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/state_access.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "wow/game_fixture.h"

namespace link_test {

using namespace std::chrono_literals;
using testing_support::json_reply;
using testing_support::Reply;

inline constexpr const char* kStart = "/api/v1/link/start";
inline constexpr const char* kToken = "/api/v1/link/token";
inline constexpr const char* kUpload = "/api/v1/vivure/upload";
inline constexpr const char* kEarlierKey = "vvk_earlier-key";
inline constexpr const char* kNewKey = "vvk_new-key";

// Time as the linking sees it: it moves only when the linking sleeps.
struct VirtualClock {
  std::atomic<std::int64_t> ms{0};
  std::atomic<int> sleeps{0};
  // Real time each sleep takes, so a test playing the browser gets a turn.
  std::chrono::milliseconds real_pause{0};
};

// The linking threads, kept so the test can wait for them; `hold` keeps a
// started linking from running until release().
struct Threads {
  std::mutex mutex;
  std::vector<std::thread> running;
  std::vector<std::function<void()>> held;
  bool hold = false;
  bool fail_start = false;  // start() throws as a failed thread start does
  int started = 0;

  void start(std::function<void()> body) {
    std::lock_guard lock(mutex);
    if (fail_start)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    if (hold) {
      held.push_back(std::move(body));
    } else {
      running.emplace_back(std::move(body));
    }
  }
  void release() {
    std::lock_guard lock(mutex);
    for (auto& body : held) running.emplace_back(std::move(body));
    held.clear();
  }
  void join() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex);
      done.swap(running);
    }
    for (auto& t : done) t.join();
  }
};

// Real wall-clock seconds (the forced pass compares them with file times).
inline vede::Seams virtual_seams(const std::shared_ptr<VirtualClock>& clock,
                                 const std::shared_ptr<Threads>& threads) {
  vede::Seams seams = vede::real_seams();
  seams.monotonic = [clock] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->ms.load()));
  };
  seams.sleep = [clock](std::chrono::milliseconds d) {
    clock->sleeps++;
    clock->ms += d.count();
    if (clock->real_pause.count() > 0) std::this_thread::sleep_for(clock->real_pause);
  };
  seams.link.read_timeout = 100ms;
  seams.start_thread = [threads](std::function<void()> body) { threads->start(std::move(body)); };
  return seams;
}

class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture() {
    edit([&](vede::AppState& s) {
      s.settings_path = (dir.path / "config" / "settings.json").string();
      s.config.folder = game.string();
      s.config.account_name = "earlier-user";
      s.upload_key = kEarlierKey;
    });
    // Old enough for the upload pass to send it.
    wow_test::add_saved_file(game, "ACCOUNT", "VarnokVivureDB = {}\n", std::time(nullptr) - 100);
    site.answer(kUpload, json_reply(200, R"({"new":2})"));
    shell::create_window(app, shell::WindowSpec{});
    shell::hide_window(app, "main");
    fake_shell::clear_records(app);
  }
  ~LinkFixture() override { threads->join(); }

  // Starts a linking and waits until its thread has ended.
  void link(bool with_code) {
    vede::start_linking(app, shared, with_code);
    threads->join();
  }

  vede::AppState state() { return testing_support::state_copy(*shared); }
  void edit(const std::function<void(vede::AppState&)>& change) {
    testing_support::edit_state(*shared, change);
  }
  std::vector<nlohmann::json> status_events() {
    std::vector<nlohmann::json> out;
    for (const auto& e : fake_shell::events_named(app, "status"))
      out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
  // Whether the site received exactly one upload, made with `key`. Keys are
  // compared without printing them.
  bool uploaded_once_with(const std::string& key) {
    auto uploads = site.requests_to(kUpload);
    return uploads.size() == 1 && uploads[0].header("Authorization") == "Bearer " + key;
  }
  // Back to the state before a linking, for the next case of a table.
  void reset() {
    threads->join();
    edit([](vede::AppState& s) { s.error.reset(); });
    shared->cancel_linking = false;
    shell::hide_window(app, "main");
    fake_shell::clear_records(app);
    site.clear_requests();
    clock->ms = 0;
    clock->sleeps = 0;
  }

  // The error of the status pushed at the end of the linking: null on
  // success, absent when no linking ended. (The forced pass that follows clears
  // `error` again once it has sent a file.)
  std::optional<nlohmann::json> end_error() {
    for (const auto& e : status_events())
      if (e["linking"] == false) return e["error"];
    return std::nullopt;
  }

  // What every failed linking leaves: the earlier key and account, the error
  // pushed, the window shown and a forced pass with the earlier key.
  void expect_failed_with(const std::string& text) {
    EXPECT_EQ(end_error(), text);
    vede::AppState s = state();
    EXPECT_FALSE(s.linking);
    EXPECT_EQ(s.link_code, std::nullopt);
    EXPECT_TRUE(s.upload_key == std::optional<std::string>(kEarlierKey))
        << "the earlier upload key was not kept";
    EXPECT_EQ(s.config.account_name, "earlier-user");
    EXPECT_EQ(vede::load_settings(s.settings_path), s.config);
    EXPECT_TRUE(fake_shell::window(app, "main")->visible);
    EXPECT_TRUE(uploaded_once_with(kEarlierKey)) << "no single forced upload with the earlier key";
    EXPECT_TRUE(fake_shell::notifications(app).empty());
  }

  testing_support::TempDir dir;
  std::filesystem::path game = dir.path / "_forever_";
  testing_support::TestSite site;
  testing_support::ScopedEnv env{"VARNOK_SITE", site.base()};
  testing_support::ScopedEnv computer{"COMPUTERNAME", "Test Box"};
  shell::App& app = fake_shell::new_app({.config_dir = (dir.path / "config").string()});
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<Threads> threads = std::make_shared<Threads>();
  vede::SharedHandle shared = std::make_shared<vede::SharedState>(virtual_seams(clock, threads));
};

}  // namespace link_test
