/*
 * Tests the status record: its JSON written byte for byte, the schedule rules and next-check time,
 * the device name chosen from a stored value or the environment, and build_status, which copies
 * the shared state, lists the game folder's saved files and addon version, and asks the shell
 * about autostart and the search shortcut. EnvScope changes environment variables for one scope
 * and restores them when destroyed, and StatusFixture gives each test a new fake app and an empty
 * shared state.
 */
#include "main/status.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "main/search_keys.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Sets or unsets environment variables for one scope.
class EnvScope {
 public:
  // Records the current value, or its absence, before changing it, so the destructor can put it
  // back.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    put(name, value);
  }
  ~EnvScope() {
    // Restored in reverse order, so a name set twice ends with the value it had before the first
    // set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
  }

 private:
  // A missing value unsets the name; a present one overwrites whatever value it had.
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Names paired with their earlier values in the order set was called; the name pointers are
  // kept, not copied, so they must outlive the scope.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Every member is written even when empty, with unset optionals as null and files as [], in a
// fixed order and with no spaces.
TEST(StatusJson, DefaultsByteExact) {
  vede::Status st;
  st.device = "My computer";
  st.schedule = "saved";
  st.hotkey_keys = "Control+Alt+Shift+KeyF";
  EXPECT_EQ(vede::write_status_json(st),
            R"({"linked":false,"linking":false,"link_code":null,"account_name":null,)"
            R"("device":"My computer","folder":null,"flavour":null,"files":[],)"
            R"("addon_version":null,"schedule":"saved","next_check":null,"autostart":false,)"
            R"("hotkey":true,"hotkey_taken":false,"hotkey_keys":"Control+Alt+Shift+KeyF",)"
            R"("last_sync":null,"last_message":null,"error":null,"version":"0.3.0"})");
}

TEST(StatusJson, FullRecordByteExact) {
  vede::Status st;
  st.linked = true;
  st.linking = true;
  st.link_code = "ABCD-1234";
  st.account_name = "tina";
  st.device = "Tina's \"PC\"";
  st.folder = "/g/_forever_/";
  st.flavour = "_forever_";
  // Backslashes, a two-byte UTF-8 character, a tab and the largest 64-bit size exercise escaping
  // and the number range.
  st.files = {{"A\\B", "/g/_forever_/WTF/Account/A\\B/SavedVariables/VarnokVivure.lua", 300, 7},
              {"C\xC3\xA9", "/x\t/y", 0, 18446744073709551615u}};
  st.addon_version = "1.4.2";
  st.schedule = "5";
  st.next_check = 1700000300;
  st.autostart = true;
  st.hotkey = false;
  st.hotkey_taken = false;
  st.hotkey_keys = "Shift+Super+F1";
  st.last_sync = 0;
  st.last_message = "line\nbreak \x01 / done";
  st.error = "bad\r\b\f";
  EXPECT_EQ(
      vede::write_status_json(st),
      R"({"linked":true,"linking":true,"link_code":"ABCD-1234","account_name":"tina",)"
      R"("device":"Tina's \"PC\"","folder":"/g/_forever_/","flavour":"_forever_","files":[)"
      R"({"account":"A\\B","path":"/g/_forever_/WTF/Account/A\\B/SavedVariables/VarnokVivure.lua",)"
      R"("modified":300,"size":7},{"account":"Cé","path":"/x\t/y","modified":0,)"
      R"("size":18446744073709551615}],"addon_version":"1.4.2","schedule":"5",)"
      R"("next_check":1700000300,"autostart":true,"hotkey":false,"hotkey_taken":false,)"
      R"("hotkey_keys":"Shift+Super+F1","last_sync":0,)"
      R"("last_message":"line\nbreak \u0001 / done","error":"bad\r\b\f","version":"0.3.0"})");
}

TEST(Schedule, NormaliseAndNextCheck) {
  struct Case {
    std::optional<std::string> stored;
    bool paused;
    std::string schedule;
    std::optional<std::uint64_t> next;  // with last_check 1,700,000,000
  };
  // A stored saved, 1, 5, 10 or manual is kept even when paused; anything else, including a change
  // of case, a space or an empty text, falls back to saved, or to manual when paused. A number
  // gives last_check plus that many minutes: 5 gives 1700000000 + 300.
  const Case cases[] = {
      {"saved", false, "saved", std::nullopt},
      {"saved", true, "saved", std::nullopt},
      {"1", false, "1", 1700000060},
      {"5", true, "5", 1700000300},
      {"10", false, "10", 1700000600},
      {"manual", false, "manual", std::nullopt},
      {std::nullopt, false, "saved", std::nullopt},
      {std::nullopt, true, "manual", std::nullopt},
      {"15", false, "saved", std::nullopt},
      {"15", true, "manual", std::nullopt},
      {"Saved", false, "saved", std::nullopt},
      {"Saved", true, "manual", std::nullopt},
      {" 5", false, "saved", std::nullopt},
      {"", true, "manual", std::nullopt},
  };
  for (const auto& c : cases) {
    vede::Config config;
    config.schedule = c.stored;
    config.paused = c.paused;
    auto schedule = vede::normalise_schedule(config);
    EXPECT_EQ(schedule, c.schedule) << c.stored.value_or("(absent)") << " paused " << c.paused;
    EXPECT_EQ(vede::next_check(schedule, 1700000000), c.next) << schedule;
  }
  // The number rule on its own.
  EXPECT_EQ(vede::next_check("+2", 100), 220u);
  EXPECT_EQ(vede::next_check("007", 0), 420u);
  // Zero, a sign alone, an empty text, a negative, a fraction, a trailing space, a double sign and
  // a count too large for 64 bits all give no time.
  for (std::string text : {"0", "+", "", "-1", "1.5", "5 ", "+-1", "99999999999999999999"})
    EXPECT_EQ(vede::next_check(text, 0), std::nullopt) << text;
}

TEST(DeviceName, StoredNameOrFilteredEnvironment) {
  const std::string letters45(45, 'a');
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    std::string device;
  };
  // A stored name wins as it is, even empty or with spaces or emoji. Otherwise COMPUTERNAME is
  // used, and HOSTNAME only when COMPUTERNAME is unset or not valid UTF-8; when the chosen text is
  // empty or filters to nothing the result is My computer.
  const Case cases[] = {
      {"", "PC", "host", ""},
      {"  my \xF0\x9F\x98\x80 pc ", "PC", "host", "  my \xF0\x9F\x98\x80 pc "},
      {std::nullopt, "", "host", "My computer"},
      {std::nullopt, std::nullopt, "t\xC3\xA9st-box.local", "tst-box.local"},
      {std::nullopt, "Tina's PC (2)_x", "host", "Tinas PC (2)_x"},
      {std::nullopt, "\xFF\xFE", "host", "host"},  // not UTF-8: the next one counts
      {std::nullopt, std::nullopt, std::nullopt, "My computer"},
      {std::nullopt, letters45, std::nullopt, std::string(40, 'a')},
      {std::nullopt, std::string(39, 'b') + " c", std::nullopt, std::string(39, 'b')},
      {std::nullopt, "   \xC3\xA9 pc  ", std::nullopt, "pc"},
      {std::nullopt, "!@#$%^&*\xC3\xA9", "host", "My computer"},
  };
  for (const auto& c : cases) {
    EnvScope env;
    env.set("COMPUTERNAME", c.computername);
    env.set("HOSTNAME", c.hostname);
    // The chosen variable is filtered: apostrophes, accented letters and symbols are dropped, the
    // rest is cut to 40 bytes and then trimmed, so 39 b's, a space and c give 39 b's.
    EXPECT_EQ(vede::pick_device_name(c.stored), c.device)
        << c.stored.value_or("-") << " / " << c.computername.value_or("-") << " / "
        << c.hostname.value_or("-");
  }
}

// build passes the fixture's app and shared state to build_status.
struct StatusFixture : testing::Test {
  shell::App& app = fake_shell::new_app();
  std::shared_ptr<vede::SharedState> shared = std::make_shared<vede::SharedState>();
  vede::Status build() { return vede::build_status(app, *shared); }
};

TEST_F(StatusFixture, NoFolderAndDefaults) {
  EnvScope env;
  env.set("COMPUTERNAME", "box");
  auto st = build();
  EXPECT_FALSE(st.linked);
  EXPECT_FALSE(st.folder);
  EXPECT_FALSE(st.flavour);
  EXPECT_TRUE(st.files.empty());
  EXPECT_FALSE(st.addon_version);
  EXPECT_EQ(st.device, "box");
  EXPECT_EQ(st.schedule, "saved");
  EXPECT_TRUE(st.hotkey);
  EXPECT_TRUE(st.hotkey_taken);  // nothing registered
  EXPECT_EQ(st.hotkey_keys, "Control+Alt+Shift+KeyF");
  EXPECT_EQ(st.version, "0.3.0");
  EXPECT_EQ(shared->copy().config.device, std::nullopt);  // shown, not stored
}

TEST_F(StatusFixture, CopiesTheStateAndListsTheGameFolder) {
  TempDir game;
  // Writes one account's saved-variables file and sets its modification time, so the file order
  // can be checked.
  auto saved = [&](const std::string& account, const std::string& body, time_t modified) {
    auto path = game.path / "WTF" / "Account" / account / "SavedVariables" / "VarnokVivure.lua";
    write_file(path, body);
    utimbuf times{modified, modified};
    utime(path.c_str(), &times);
  };
  saved("OLD", "x", 1000);
  saved("NEW", "yyy", 2000);
  // The version line ends in spaces, which must be trimmed to give 1.4.2.
  write_file(game.path / "Interface" / "AddOns" / "VarnokVivure" / "VarnokVivure.toc",
             "## Title: x\n## Version: 1.4.2  \n");
  // The folder gets a trailing slash, which must not spoil the flavour.
  shared->with([&](vede::AppState& s) {
    s.config.folder = game.str() + "/";
    s.config.account_name = "tina";
    s.config.device = "Desk";
    s.config.schedule = "10";
    s.config.last_sync = 5;
    s.config.last_message = "sent";
    s.upload_key = "vvk_x";
    s.linking = true;
    s.link_code = "CODE";
    s.error = "oops";
    s.last_check = 1000;
  });
  auto st = build();
  EXPECT_TRUE(st.linked);
  EXPECT_TRUE(st.linking);
  EXPECT_EQ(st.link_code, "CODE");
  EXPECT_EQ(st.account_name, "tina");
  EXPECT_EQ(st.device, "Desk");
  EXPECT_EQ(st.folder, game.str() + "/");
  EXPECT_EQ(st.flavour, game.path.filename().string());
  // Files are listed newest first: NEW at 2000 before OLD at 1000, with size 3 for its three
  // bytes.
  ASSERT_EQ(st.files.size(), 2u);
  EXPECT_EQ(st.files[0].account, "NEW");
  EXPECT_EQ(st.files[0].modified, 2000u);
  EXPECT_EQ(st.files[0].size, 3u);
  EXPECT_EQ(st.files[1].account, "OLD");
  EXPECT_EQ(st.addon_version, "1.4.2");
  EXPECT_EQ(st.schedule, "10");
  // last_check 1000 plus 10 minutes: 1000 + 600 = 1600.
  EXPECT_EQ(st.next_check, 1600u);
  EXPECT_EQ(st.last_sync, 5u);
  EXPECT_EQ(st.last_message, "sent");
  EXPECT_EQ(st.error, "oops");
  // The upload key's text does not appear in the written record; only linked tells that a key
  // exists.
  EXPECT_EQ(vede::write_status_json(st).find("vvk_"), std::string::npos);
}

TEST_F(StatusFixture, FlavourIsTheLastNameComponent) {
  // Trailing and doubled slashes and a final dot are skipped; the root, a path ending in .., ..
  // alone and an empty folder give no flavour.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/Applications/World of Warcraft/_forever_/", "_forever_"},
      {"/Applications/World of Warcraft/_forever_", "_forever_"},
      {"/a//b//", "b"},
      {"/a/b/.", "b"},
      {"relative", "relative"},
      {"/", std::nullopt},
      {"/a/..", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [folder, flavour] : cases) {
    // Named again: clang 14 cannot capture a structured binding.
    shared->with([&folder = folder](vede::AppState& s) { s.config.folder = folder; });
    EXPECT_EQ(build().flavour, flavour) << folder;
  }
}

TEST_F(StatusFixture, ShellServicesAnswerAutostartAndTheShortcut) {
  // Applies a change to the stored Config through the shared state's with.
  auto config = [&](auto change) { shared->with([&](vede::AppState& s) { change(s.config); }); };
  EXPECT_FALSE(build().autostart);
  shell::autostart_enable(app);
  EXPECT_TRUE(build().autostart);
  // A failing autostart query reads as off and is not reported as an error.
  fake_shell::set_options(app, {.fail_autostart = true});
  auto st = build();
  EXPECT_FALSE(st.autostart);
  EXPECT_FALSE(st.error);

  // Registers the shortcut built from the stored keys, so it counts as not taken.
  ASSERT_TRUE(shell::register_shortcut(app, vede::build_search_shortcut(shared->copy().config)));
  EXPECT_FALSE(build().hotkey_taken);
  // The shortcut in force changes with the stored keys; the old one does not count.
  config([](vede::Config& c) { c.hotkey_keys = "Alt+Shift+F2"; });
  st = build();
  EXPECT_EQ(st.hotkey_keys, "Alt+Shift+F2");
  EXPECT_TRUE(st.hotkey_taken);
  // Switched off: never taken, whatever the service holds.
  config([](vede::Config& c) { c.hotkey = false; });
  st = build();
  EXPECT_FALSE(st.hotkey);
  EXPECT_FALSE(st.hotkey_taken);
  config([](vede::Config& c) { c.hotkey = true; });
  EXPECT_TRUE(build().hotkey);
}

TEST_F(StatusFixture, EmitSendsTheSameJsonAsTheAnswer) {
  shell::WindowSpec main;
  shell::create_window(app, main);
  shared->with([](vede::AppState& s) {
    s.config.schedule = "1";
    s.error = "e";
  });
  // emit_status sends one status event, holding exactly the JSON that writing a fresh build gives,
  // to the main window only.
  vede::emit_status(app, *shared);
  auto sent = fake_shell::events(app);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "status");
  EXPECT_EQ(sent[0].payload, vede::write_status_json(build()));
  EXPECT_EQ(sent[0].windows, std::vector<std::string>{"main"});
  // Exactly the nineteen members, in their order, with a tray or without.
  fake_shell::set_tray(app, false);
  // ordered_json keeps members in written order, so the list below checks their order as well as
  // their names.
  const auto record = nlohmann::ordered_json::parse(vede::write_status_json(build()));
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "linked", "linking", "link_code", "account_name", "device", "folder", "flavour",
                "files", "addon_version", "schedule", "next_check", "autostart", "hotkey",
                "hotkey_taken", "hotkey_keys", "last_sync", "last_message", "error", "version"}));
  // Released after the build: another thread gets the state at once.
  auto copied = std::async(std::launch::async, [&] { return shared->copy(); });
  // If the state were still held after the build, this copy would not finish and the 60-second
  // wait would time out.
  EXPECT_EQ(copied.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
