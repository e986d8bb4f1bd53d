// A linked computer with a game folder, the loopback test site, the fake shell
// and a test clock: what the upload pass and the worker tests start from.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "main/seams.h"
#include "main/state.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/state_access.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace pass_test {

inline constexpr std::uint64_t kNow = 1'700'000'000;
inline constexpr const char* kKey = "vvk_test-upload-key";
inline constexpr const char* kUploadPath = "/api/v1/vivure/upload";
inline constexpr const char* kPricesPath = "/api/v1/sync/prices";

class PassFixture : public ::testing::Test {
 protected:
  PassFixture() {
    edit([&](vede::AppState& s) {
      s.settings_path = (dir.path / "settings.json").string();
      s.config.folder = game.string();
      s.upload_key = kKey;
    });
  }

  vede::AppState state() { return testing_support::state_copy(*shared); }
  void edit(const std::function<void(vede::AppState&)>& change) {
    testing_support::edit_state(*shared, change);
  }
  std::size_t status_events() { return fake_shell::events_named(app, "status").size(); }

  testing_support::TempDir dir;
  std::filesystem::path game = dir.path / "_forever_";
  testing_support::TestSite site;
  testing_support::ScopedEnv env{"VARNOK_SITE", site.base()};
  shell::App& app = fake_shell::new_app({.config_dir = dir.str()});
  std::atomic<std::uint64_t> now{kNow};
  // The test clock reads `now`; sleeps return at once.
  vede::SharedHandle shared =
      std::make_shared<vede::SharedState>(seams_at([this] { return now.load(); }));

  static vede::Seams seams_at(std::function<std::uint64_t()> clock) {
    vede::Seams seams = vede::real_seams();
    seams.now = std::move(clock);
    seams.sleep = [](std::chrono::milliseconds) {};
    return seams;
  }
};

}  // namespace pass_test
