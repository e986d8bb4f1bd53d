// The page commands through the dispatcher, on the FAKE shell, against the
// loopback test site and game folders in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "build_config.h"
#include "main/app.h"
#include "main/app_fixture.h"
#include "main/commands.h"
#include "main/search_keys.h"
#include "main/search_window.h"
#include "main/settings.h"
#include "support/zip_fixture.h"

namespace app_test {
namespace {

using nlohmann::json;
using Calls = std::vector<std::string>;

// A reply with only its body set, for downloads and version text that are not JSON; every other
// field keeps Reply's defaults.
testing_support::Reply plain_reply(std::string body) {
  testing_support::Reply reply;
  reply.body = std::move(body);
  return reply;
}

// Adds nothing to AppFixture, so every test gets its own temporary HOME, configuration folder and
// test site.
class Commands : public AppFixture {};

TEST_F(Commands, OnlyTheExactNamesAreCommands) {
  shell::App& app = start();
  // Names that differ from a command only by case, a trailing space or a shorter form, and the
  // empty name, all get the shell's not-found text.
  for (const char* name : {"Get_Status", "get_status ", "GET_STATUS", "status", ""}) {
    const auto answer = fake_shell::call(app, name);
    EXPECT_TRUE(answer.rejected()) << name;
    EXPECT_EQ(answer.text, shell::command_not_found_text(name));
  }
  // The picker is answered in advance with a cancel, so choose_folder completes instead of waiting
  // for a user.
  fake_shell::answer_folder_picker(app, std::nullopt);
  const std::pair<const char*, json> commands[] = {
      {"get_status", json::object()},
      {"latest_addon", json::object()},
      {"choose_folder", json::object()},
      {"find_game", json::object()},
      {"install_addon", json::object()},
      {"sync_now", json::object()},
      {"cancel_link", json::object()},
      {"unlink", json::object()},
      {"open_site", {{"page", "/nowhere"}}},
      {"set_autostart", {{"on", false}}},
      {"set_hotkey", {{"on", true}}},
      {"set_schedule", {{"schedule", "saved"}}},
      {"set_search_keys", {{"keys", vede::kDefaultSearchKeys}}},
      {"search_site", {{"text", ""}}},
      {"hide_search", json::object()},
  };
  for (const auto& [name, args] : commands) {
    const auto answer = fake_shell::call(app, name, args);
    // NoAnswer would mean the call never replied and replies above 1 a double reply; the not-found
    // check shows each name reached a command.
    EXPECT_NE(answer.kind, fake_shell::Answer::Kind::NoAnswer) << name;
    EXPECT_NE(answer.text, shell::command_not_found_text(name)) << name;
    EXPECT_EQ(answer.replies, 1) << name;
  }
  // wait_idle lets the slow commands' tasks finish before checking that none of them faulted.
  EXPECT_TRUE(fake_shell::wait_idle(app));
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

TEST_F(Commands, ArgumentsACommandDoesNotReadAreIgnored) {
  shell::App& app = start();
  // Keys the command does not read, including one named like its state field, change nothing in
  // the answer.
  const auto answer = fake_shell::call(app, "get_status", {{"shared", 5}, {"x", {1, 2}}});
  ASSERT_TRUE(answer.resolved()) << answer.text;
  EXPECT_EQ(answer.json()["version"], "0.3.0");
  EXPECT_EQ(answer.json()["linked"], false);
}

// A missing key is refused with the whole text; a wrong type with the fixed start followed by the
// JSON reader's own message. Afterwards nothing may have been saved, registered, opened or
// emitted, and no linking may have begun.
TEST_F(Commands, MissingOrMistypedArgumentsAreRefusedAndNothingRuns) {
  shell::App& app = start();
  struct Case {
    const char* name;
    json args;
    std::string text;  // whole text, or its start when `prefix`
    bool prefix;
  };
  const Case cases[] = {
      {"set_hotkey", json::object(),
       "invalid args `on` for command `set_hotkey`: command set_hotkey missing required key on",
       false},
      {"set_hotkey", {{"on", "true"}}, "invalid args `on` for command `set_hotkey`: ", true},
      {"set_autostart", {{"on", 1}}, "invalid args `on` for command `set_autostart`: ", true},
      {"start_link", json::object(),
       "invalid args `withCode` for command `start_link`: command start_link missing required "
       "key withCode",
       false},
      {"start_link",
       {{"withCode", "yes"}},
       "invalid args `withCode` for command `start_link`: ",
       true},
      {"open_site", {{"page", 5}}, "invalid args `page` for command `open_site`: ", true},
      {"set_schedule",
       {{"schedule", nullptr}},
       "invalid args `schedule` for command `set_schedule`: ",
       true},
      {"set_search_keys",
       {{"keys", false}},
       "invalid args `keys` for command `set_search_keys`: ",
       true},
      {"search_site", json::object(),
       "invalid args `text` for command `search_site`: command search_site missing required key "
       "text",
       false},
  };
  for (const auto& c : cases) {
    const auto answer = fake_shell::call(app, c.name, c.args);
    ASSERT_TRUE(answer.rejected()) << c.name << " " << c.args.dump();
    if (c.prefix) {
      // rfind(text, 0) == 0 holds only when the answer starts with the expected text.
      EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
      EXPECT_GT(answer.text.size(), c.text.size()) << "carries the reader's message";
    } else {
      EXPECT_EQ(answer.text, c.text);
    }
  }
  EXPECT_FALSE(settings_written());
  EXPECT_TRUE(fake_shell::shortcut_calls(app).empty());
  EXPECT_TRUE(fake_shell::autostart_calls(app).empty());
  EXPECT_TRUE(fake_shell::opened_urls(app).empty());
  EXPECT_TRUE(fake_shell::events(app).empty());
  EXPECT_FALSE(state_copy(app).linking);
}

TEST_F(Commands, StateNotUnderManagementIsRefusedByName) {
  // Without setup no state is managed, so each command that takes the state is refused naming its
  // `shared` field.
  shell::App& app = new_app();  // no setup: nothing managed
  for (const char* name : {"get_status", "unlink", "find_game", "sync_now"}) {
    const auto answer = fake_shell::call(app, name);
    ASSERT_TRUE(answer.rejected()) << name;
    EXPECT_EQ(answer.text,
              std::string("state not managed for field `shared` on command `") + name + "`");
  }
  // Commands that take no state still run.
  EXPECT_TRUE(fake_shell::call(app, "open_site", {{"page", "/market"}}).resolved());
  // latest_addon takes no state, and with the site given no version answer it replies null.
  EXPECT_EQ(fake_shell::call(app, "latest_addon").text, "null");
}

// What every command obtains, as the pages see it. A page argument of the wrong
// type is sent as `wrong`.
struct Obtains {
  const char* name;
  bool shared;
  const char* key;  // null: no page argument
  json wrong;
  const char* type;  // the JSON type the reader asks for
};
// Kept in step with the program's command table by EveryCommandIsInTheObtainsTable.
const Obtains kObtains[] = {
    {"get_status", true, nullptr, nullptr, nullptr},
    {"latest_addon", false, nullptr, nullptr, nullptr},
    {"choose_folder", true, nullptr, nullptr, nullptr},
    {"find_game", true, nullptr, nullptr, nullptr},
    {"install_addon", true, nullptr, nullptr, nullptr},
    {"sync_now", true, nullptr, nullptr, nullptr},
    {"start_link", true, "withCode", "true", "boolean"},
    {"cancel_link", true, nullptr, nullptr, nullptr},
    {"unlink", true, nullptr, nullptr, nullptr},
    {"open_site", false, "page", 5, "string"},
    {"set_autostart", true, "on", 1, "boolean"},
    {"set_hotkey", true, "on", "true", "boolean"},
    {"set_schedule", true, "schedule", nullptr, "string"},
    {"set_search_keys", true, "keys", false, "string"},
    {"search_site", false, "text", json::array(), "string"},
    {"hide_search", false, nullptr, nullptr, nullptr},
};

// Example: the set_hotkey row gives "invalid args `on` for command `set_hotkey`: command
// set_hotkey missing required key on".
std::string missing_key_text(const Obtains& c) {
  return std::string("invalid args `") + c.key + "` for command `" + c.name + "`: command " +
         c.name + " missing required key " + c.key;
}

// Both name lists are sorted before comparing, so order does not matter, but a command without a
// row, or a row for a command that no longer exists, fails here.
TEST_F(Commands, EveryCommandIsInTheObtainsTable) {
  std::vector<std::string> rows;
  for (const auto& row : vede::command_table()) rows.emplace_back(row.name);
  std::vector<std::string> listed;
  for (const auto& c : kObtains) listed.emplace_back(c.name);
  std::sort(rows.begin(), rows.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(rows, listed);
}

// The state is obtained before the page argument: without it, a command that
// needs it is refused in the state's words whatever its argument.
TEST_F(Commands, WithoutStateTheStateIsRefusedBeforeTheArgument) {
  // Each command is called with no arguments and, when it has a key, with a wrong-typed value: a
  // state command is refused by the state even then, a stateless one with a key by its argument,
  // and the rest resolve.
  shell::App& app = new_app();  // no setup: nothing managed
  fake_shell::answer_folder_picker(app, std::nullopt);
  for (const auto& c : kObtains) {
    std::vector<json> argument_sets = {json::object()};
    if (c.key) argument_sets.push_back({{c.key, c.wrong}});
    for (const auto& args : argument_sets) {
      const auto answer = fake_shell::call(app, c.name, args);
      EXPECT_EQ(answer.replies, 1) << c.name;
      if (c.shared) {
        ASSERT_TRUE(answer.rejected()) << c.name << " " << args.dump();
        EXPECT_EQ(answer.text,
                  std::string("state not managed for field `shared` on command `") + c.name + "`");
      } else if (c.key) {
        ASSERT_TRUE(answer.rejected()) << c.name << " " << args.dump();
        EXPECT_EQ(answer.text.rfind(std::string("invalid args `") + c.key, 0), 0u) << answer.text;
      } else {
        EXPECT_TRUE(answer.resolved()) << c.name << " " << answer.text;
      }
    }
  }
  EXPECT_TRUE(fake_shell::wait_idle(app));
  // No URL may be opened: open_site without a valid page is refused before running.
  EXPECT_TRUE(fake_shell::opened_urls(app).empty());
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

TEST_F(Commands, EveryArgumentIsRefusedWhenMissingOrOfAnotherType) {
  shell::App& app = start();
  for (const auto& c : kObtains) {
    if (!c.key) continue;
    // Null arguments, an empty object and an object holding only other keys all count as a missing
    // key.
    for (const json& args : {json::object(), json(nullptr), json{{"other", true}}}) {
      const auto answer = fake_shell::call(app, c.name, args);
      ASSERT_TRUE(answer.rejected()) << c.name << " " << args.dump();
      EXPECT_EQ(answer.text, missing_key_text(c));
    }
    const auto answer = fake_shell::call(app, c.name, {{c.key, c.wrong}});
    ASSERT_TRUE(answer.rejected()) << c.name;
    const std::string prefix =
        std::string("invalid args `") + c.key + "` for command `" + c.name + "`: ";
    EXPECT_EQ(answer.text.rfind(prefix, 0), 0u) << answer.text;
    // The wrong-typed value's refusal carries the reader's "type must be <type>" text.
    EXPECT_NE(answer.text.find(std::string("type must be ") + c.type), std::string::npos)
        << answer.text;
  }
  EXPECT_FALSE(settings_written());
  EXPECT_TRUE(fake_shell::shortcut_calls(app).empty());
  EXPECT_TRUE(fake_shell::autostart_calls(app).empty());
  EXPECT_TRUE(fake_shell::opened_urls(app).empty());
  EXPECT_TRUE(fake_shell::window_calls(app).empty());
  EXPECT_TRUE(fake_shell::events(app).empty());
  EXPECT_FALSE(state_copy(app).linking);
}

TEST_F(Commands, SetSchedule) {
  // A fixed clock makes the time stamps exact; last_check starts at 1000 so a refused schedule can
  // be seen to leave it alone.
  constexpr std::uint64_t kNow = 1'700'000'000;
  clock_ = [] { return kNow; };
  write_settings(R"({"paused": true, "schedule": "weekly"})");
  shell::App& app = start();
  with_state(app, [](vede::AppState& s) { s.last_check = 1000; });
  // Neither a different case nor a space around a valid name, nor a number like 15, is taken: the
  // answer reports "manual" while the file still holds its old text.
  for (const char* refused : {"15", "Saved", " saved", "manual "}) {
    const auto answer = fake_shell::call(app, "set_schedule", {{"schedule", refused}});
    ASSERT_TRUE(answer.resolved());
    EXPECT_EQ(answer.json()["schedule"], "manual") << refused;
    EXPECT_EQ(state_copy(app).last_check, 1000u);
  }
  EXPECT_EQ(testing_support::read_file(settings_path()),
            R"({"paused": true, "schedule": "weekly"})")
      << "a refused schedule saves nothing";

  auto answer = fake_shell::call(app, "set_schedule", {{"schedule", "manual"}});
  EXPECT_EQ(answer.json()["schedule"], "manual");
  // Choosing "manual" saves it, clears the paused flag and sets last_check to the program's clock,
  // kNow.
  auto saved = vede::load_settings(settings_path().string());
  EXPECT_EQ(saved.schedule, "manual");
  EXPECT_FALSE(saved.paused);
  EXPECT_EQ(state_copy(app).last_check, kNow) << "the time comes from the program's clock";

  answer = fake_shell::call(app, "set_schedule", {{"schedule", "5"}});
  EXPECT_EQ(answer.json()["schedule"], "5");
  // "5" puts the next check 5 × 60 = 300 seconds after the last one: 1,700,000,000 + 300 =
  // 1,700,000,300.
  EXPECT_EQ(answer.json()["next_check"], kNow + 300);
}

// Runs of spaces collapse to one %20 and ends are trimmed; tab, newline, CR and other controls are
// dropped, not turned into spaces; every byte outside letters and digits is percent-encoded,
// including "-_.~"; the text is cut to 80 characters, counted as code points, so 81 "é" keep 80
// (160 bytes). Cutting follows collapsing without a second trim, so 79 "a" then spaces keep a
// trailing %20. Text with nothing left opens nothing.
TEST_F(Commands, SearchSiteCleansCutsAndEncodes) {
  const std::string e_acute = "\xC3\xA9";
  std::string eighty_e;
  std::string eighty_e_sent;
  for (int i = 0; i < 80; ++i) {
    eighty_e += e_acute;
    eighty_e_sent += "%C3%A9";
  }
  struct Case {
    std::string text;
    std::optional<std::string> query;  // none: nothing opened
  };
  const Case cases[] = {
      {"  Arcanite   Bar ", "Arcanite%20Bar"},
      {"Arcanite\tBar", "ArcaniteBar"},
      {"Arcanite\nBar\r", "ArcaniteBar"},
      {"a\xC2\x85"
       "b",
       "ab"},  // U+0085 is a control: removed
      {"a\xE3\x80\x80\xC2\xA0"
       "b",
       "a%20b"},  // U+3000 and U+00A0 split words
      {e_acute, "%C3%A9"},
      {"a-b_c.d~", "a%2Db%5Fc%2Ed%7E"},
      {"Zz09/?&=+", "Zz09%2F%3F%26%3D%2B"},
      {std::string(81, 'a'), std::string(80, 'a')},
      {eighty_e + e_acute, eighty_e_sent},
      {std::string(79, 'a') + "   b", std::string(79, 'a') + "%20"},
      {"   \t\x01\x7F  ", std::nullopt},
      {"", std::nullopt},
  };
  shell::App& app = start();
  // The search window is shown first, so every case can record its hide.
  vede::show_search_window(app);
  for (const auto& c : cases) {
    // Records are cleared each time, so window_calls holds only this case's calls.
    fake_shell::clear_records(app);
    const auto answer = fake_shell::call(app, "search_site", {{"text", c.text}});
    ASSERT_TRUE(answer.resolved()) << answer.text;
    EXPECT_EQ(answer.text, "null");
    const auto urls = fake_shell::opened_urls(app);
    if (c.query) {
      EXPECT_EQ(urls, Calls{site_.base() + "/search?q=" + *c.query}) << c.text;
    } else {
      EXPECT_TRUE(urls.empty()) << c.text;
    }
    // Every search hides the search window, even when nothing is opened.
    EXPECT_EQ(fake_shell::window_calls(app), Calls{"hide:search"}) << c.text;
  }
}

TEST_F(Commands, SearchCommandsBeforeTheSearchWindowExists) {
  shell::App& app = start();
  // Before the search window exists neither command records a window call, and both still answer
  // null.
  EXPECT_EQ(fake_shell::call(app, "hide_search").text, "null");
  EXPECT_EQ(fake_shell::call(app, "search_site", {{"text", "x"}}).text, "null");
  EXPECT_TRUE(fake_shell::window_calls(app).empty());
  // A failing browser opener still gets a null answer, not an error.
  fake_shell::set_options(app, {.config_dir = config_.string(), .fail_open_url = true});
  EXPECT_EQ(fake_shell::call(app, "search_site", {{"text", "y"}}).text, "null")
      << "a browser that fails to open is ignored";
}

TEST_F(Commands, OpenSiteOpensOnlyTheListedPages) {
  shell::App& app = start();
  // Only the exact "/vivure/auctions" and "/watchlist" are opened; a different case, a trailing
  // slash or a missing slash opens nothing, yet every call answers null.
  for (const char* page : {"/vivure/auctions", "/Vivure", "/vivure/", "vivure", "/watchlist"}) {
    EXPECT_EQ(fake_shell::call(app, "open_site", {{"page", page}}).text, "null");
  }
  EXPECT_EQ(fake_shell::opened_urls(app),
            (Calls{site_.base() + "/vivure/auctions", site_.base() + "/watchlist"}));
}

TEST_F(Commands, UnlinkWhenNotLinked) {
  // Settings with a folder, a message and an upload record, but no upload key.
  write_settings(
      R"({"folder": "/games/_forever_", "last_message": "m", "uploaded": {"/a": "1:2"}})");
  shell::App& app = start();
  with_state(app, [](vede::AppState& s) {
    s.error = "e";
    s.link_code = "CODE";
  });
  // Unlinking without a key still empties the upload records and keeps the folder, error, link
  // code and last message.
  const auto answer = fake_shell::call(app, "unlink");
  ASSERT_TRUE(answer.resolved());
  const auto status = answer.json();
  EXPECT_EQ(status["linked"], false);
  EXPECT_EQ(status["error"], "e");
  EXPECT_EQ(status["link_code"], "CODE");
  EXPECT_EQ(status["last_message"], "m");
  EXPECT_EQ(status["folder"], "/games/_forever_");
  const auto saved = vede::load_settings(settings_path().string());
  EXPECT_TRUE(saved.uploaded.empty());
  EXPECT_EQ(saved.folder, "/games/_forever_");
}

TEST_F(Commands, UnlinkClearsTheKeyTheAccountAndTheStoreItem) {
  // Set before start, so setup reads this key from the fake password store.
  stored_key_ = std::string(build::kKeyPrefix) + "command-tests";
  write_settings(R"({"account_name": "someone", "uploaded": {"/a": "1:2"}})");
  shell::App& app = start();
  ASSERT_TRUE(state_copy(app).upload_key);
  // Unlinking clears the key from the state and the store, the account name from state and file,
  // and the upload records.
  const auto answer = fake_shell::call(app, "unlink");
  EXPECT_EQ(answer.json()["linked"], false);
  EXPECT_EQ(answer.json()["account_name"], nullptr);
  EXPECT_FALSE(state_copy(app).upload_key);
  EXPECT_FALSE(fake_shell::stored_key(app));
  const auto saved = vede::load_settings(settings_path().string());
  EXPECT_FALSE(saved.account_name);
  EXPECT_TRUE(saved.uploaded.empty());
  // A second unlink finds no item: no error.
  EXPECT_TRUE(fake_shell::call(app, "unlink").resolved());
}

TEST_F(Commands, SetHotkeyRegistersOnlyWhatIsNeeded) {
  // The hotkey is registered during setup, so the first step finds it already held.
  shell::App& app = start();  // registered at start
  struct Step {
    bool on;
    Calls calls;
    bool saved;
  };
  // Register or unregister happens only when the held state changes; the saved hotkey setting
  // follows `on` each time.
  const Step steps[] = {
      {true, {}, true},  // already held: not registered again
      {false, {"unregister:Control+Alt+Shift+KeyF"}, false},
      {false, {}, false},  // not held: nothing to let go
      {true, {"register:Control+Alt+Shift+KeyF"}, true},
  };
  for (const auto& s : steps) {
    fake_shell::clear_records(app);
    const auto answer = fake_shell::call(app, "set_hotkey", {{"on", s.on}});
    ASSERT_TRUE(answer.resolved());
    EXPECT_EQ(fake_shell::shortcut_calls(app), s.calls) << s.on;
    EXPECT_EQ(answer.json()["hotkey"], s.on);
    EXPECT_EQ(answer.json()["hotkey_taken"], false);
    EXPECT_EQ(vede::load_settings(settings_path().string()).hotkey, s.saved);
  }
}

// Every call records an autostart call and none writes the settings file; a failing autostart
// answers false with no error.
TEST_F(Commands, SetAutostart) {
  shell::App& app = start();
  EXPECT_EQ(fake_shell::call(app, "set_autostart", {{"on", true}}).json()["autostart"], true);
  EXPECT_EQ(fake_shell::call(app, "set_autostart", {{"on", false}}).json()["autostart"], false);
  EXPECT_EQ(fake_shell::autostart_calls(app), (Calls{"enable", "disable"}));
  fake_shell::set_options(app, {.config_dir = config_.string(), .fail_autostart = true});
  const auto answer = fake_shell::call(app, "set_autostart", {{"on", true}});
  EXPECT_EQ(answer.json()["autostart"], false);
  EXPECT_EQ(answer.json()["error"], nullptr);
  EXPECT_FALSE(settings_written());
}

TEST_F(Commands, SetSearchKeys) {
  shell::App& app = start();
  const auto key_g = *shell::parse_shortcut("Control+Alt+Shift+KeyG");
  const auto key_h = *shell::parse_shortcut("Control+Alt+Shift+KeyH");

  // Refused by the combination rules: nothing stored.
  auto answer = fake_shell::call(app, "set_search_keys", {{"keys", "Shift+KeyF"}});
  EXPECT_TRUE(answer.rejected());
  EXPECT_EQ(answer.text,
            "Hold at least two of Ctrl, Alt and Shift, so it cannot clash with typing or a single "
            "shortcut.");

  // The combination in force, written differently: stored, nothing registered.
  answer = fake_shell::call(app, "set_search_keys", {{"keys", "Ctrl + Alt+Shift+KeyF"}});
  // "Ctrl" and spaces are normalized, giving the same combination already in force, so it is
  // stored but nothing is registered again.
  EXPECT_EQ(answer.json()["hotkey_keys"], "Control+Alt+Shift+KeyF");
  EXPECT_EQ(vede::load_settings(settings_path().string()).hotkey_keys, "Control+Alt+Shift+KeyF");
  EXPECT_TRUE(fake_shell::shortcut_calls(app).empty());

  // Held by another program: refused, the old one stays.
  fake_shell::hold_elsewhere(app, key_h);
  answer = fake_shell::call(app, "set_search_keys", {{"keys", "Ctrl+Alt+Shift+KeyH"}});
  EXPECT_TRUE(answer.rejected());
  EXPECT_EQ(answer.text, "Another program is already using that combination. Choose another.");
  EXPECT_EQ(vede::load_settings(settings_path().string()).hotkey_keys, "Control+Alt+Shift+KeyF");
  // Only the default combination stays registered after the refusal.
  EXPECT_EQ(fake_shell::registered_shortcuts(app),
            std::vector<shell::Shortcut>{*shell::parse_shortcut(vede::kDefaultSearchKeys)});

  // A free one: the new is registered, then the old let go.
  fake_shell::clear_records(app);
  // Modifiers in any order normalize to Control+Alt+Shift; the new combination is registered
  // before the old one is let go, so one is held at every moment.
  answer = fake_shell::call(app, "set_search_keys", {{"keys", "KeyG+Shift+Alt+Ctrl"}});
  EXPECT_EQ(answer.json()["hotkey_keys"], "Control+Alt+Shift+KeyG");
  EXPECT_EQ(answer.json()["hotkey_taken"], false);
  EXPECT_EQ(fake_shell::shortcut_calls(app),
            (Calls{"register:Control+Alt+Shift+KeyG", "unregister:Control+Alt+Shift+KeyF"}));

  // Switched off: only stored; switching on registers the stored one.
  fake_shell::call(app, "set_hotkey", {{"on", false}});
  fake_shell::clear_records(app);
  // The other program lets go of the H combination.
  fake_shell::hold_elsewhere(app, key_h, false);
  answer = fake_shell::call(app, "set_search_keys", {{"keys", "Ctrl+Alt+Shift+KeyH"}});
  EXPECT_EQ(answer.json()["hotkey_keys"], "Control+Alt+Shift+KeyH");
  // With the hotkey off the new keys are only stored, with no shortcut calls.
  EXPECT_TRUE(fake_shell::shortcut_calls(app).empty());
  fake_shell::call(app, "set_hotkey", {{"on", true}});
  // Switching the hotkey on registers the stored H combination alone.
  EXPECT_EQ(fake_shell::registered_shortcuts(app), std::vector<shell::Shortcut>{key_h});
  (void)key_g;
}

TEST_F(Commands, CancelLinkSetsTheFlagEvenWithoutALinking) {
  shell::App& app = start();
  // Answers null and raises the cancel flag although no linking runs.
  EXPECT_EQ(fake_shell::call(app, "cancel_link").text, "null");
  EXPECT_TRUE(shared(app).cancel_linking.load());
}

TEST_F(Commands, StartLinkAnswersNullAndStartsALinking) {
  shell::App& app = start();
  // Answers null at once; the first status event already shows linking as true.
  const auto answer = fake_shell::call(app, "start_link", {{"withCode", true}});
  EXPECT_EQ(answer.text, "null");
  ASSERT_FALSE(fake_shell::events_named(app, "status").empty());
  EXPECT_EQ(json::parse(fake_shell::events_named(app, "status")[0].payload)["linking"], true);
  // The test site answers nothing it was not told to: the linking ends.
  EXPECT_TRUE(eventually([&] { return !state_copy(app).linking; }));
}

// ---- slow commands ----------------------------------------------------------------

TEST_F(Commands, ChooseFolder) {
  // Games under World of Warcraft: _retail_ and _forever_. Setup starts from a stored folder that
  // does not exist.
  const auto world = home_ / "Applications" / "World of Warcraft";
  const auto retail = make_game("_retail_");
  const auto forever = make_game("_forever_");
  const auto empty = root_.path / "empty";
  std::filesystem::create_directories(empty);
  write_settings(R"({"folder": "/old/_forever_"})");
  shell::App& app = start();
  const std::string old_settings = testing_support::read_file(settings_path());

  struct Case {
    std::optional<std::string> picked;
    std::string folder;
    std::optional<std::string> error;
  };
  // A cancel keeps the folder and the file; an empty folder is refused with a message; a flavour
  // folder other than _forever_ is taken as picked; the World of Warcraft folder itself resolves
  // to its _forever_ child.
  const Case cases[] = {
      {std::nullopt, "/old/_forever_", std::nullopt},  // cancelled
      {empty.string(), "/old/_forever_",
       "That folder is not a World of Warcraft folder. Pick the one that holds _forever_."},
      {retail.string(), retail.string(), std::nullopt},  // no "forever": taken all the same
      {world.string(), forever.string(), std::nullopt},  // "forever" first
  };
  for (const auto& c : cases) {
    fake_shell::answer_folder_picker(app, c.picked);
    const auto answer = fake_shell::call(app, "choose_folder");
    ASSERT_TRUE(answer.resolved()) << answer.text;
    EXPECT_EQ(answer.json()["folder"], c.folder);
    EXPECT_EQ(answer.json()["error"], c.error ? json(*c.error) : json(nullptr));
    if (!c.picked) {
      EXPECT_EQ(testing_support::read_file(settings_path()), old_settings)
          << "a cancel saves nothing";
    }
  }
  // The picker opens with this title.
  EXPECT_EQ(fake_shell::picker_titles(app).at(0), "Choose your World of Warcraft folder");
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

TEST_F(Commands, AnOpenPickerHoldsNoTaskAndASecondChooseFolderWaitsForIt) {
  const auto forever = make_game("_forever_");
  write_settings(R"({"folder": "/old/_forever_"})");
  shell::App& app = start();
  // The first choose_folder opens the picker; wait_idle still succeeds, so waiting for the user
  // holds no task.
  auto first = fake_shell::start_call(app, "choose_folder");
  ASSERT_TRUE(eventually([&] { return fake_shell::folder_picker_open(app); }));
  EXPECT_TRUE(fake_shell::wait_idle(app)) << "a task waits for the user";

  // Other slow commands still answer while the picker is open.
  EXPECT_TRUE(fake_shell::call(app, "find_game").resolved());
  auto second = fake_shell::start_call(app, "choose_folder");
  // The second choose_folder opens no new picker and gets no answer until the open one is
  // answered.
  EXPECT_TRUE(fake_shell::wait_idle(app));  // it joined the open picker
  EXPECT_EQ(fake_shell::peek(second).kind, fake_shell::Answer::Kind::NoAnswer);

  fake_shell::answer_folder_picker(app, forever.string());
  // Both calls get the single picked folder, and only one picker title is recorded.
  for (const auto& call : {first, second}) {
    const auto answer = fake_shell::wait(call);
    ASSERT_TRUE(answer.resolved()) << answer.text;
    EXPECT_EQ(answer.json()["folder"], forever.string());
  }
  EXPECT_EQ(fake_shell::picker_titles(app).size(), 1u);
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

TEST_F(Commands, FindGame) {
  write_settings(R"({"folder": "/old/_forever_"})");
  make_game("_retail_");
  shell::App& app = start();
  // With only _retail_ present nothing is found: the answer carries a message and keeps the stored
  // folder.
  auto answer = fake_shell::call(app, "find_game");
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.json()["error"],
            "World of Warcraft: Forever was not found by itself. Choose the folder below.");
  EXPECT_EQ(answer.json()["folder"], "/old/_forever_");

  // A flavour folder named "Old Forever copy" is then found, answered and saved.
  const auto forever = make_game("Old Forever copy");
  answer = fake_shell::call(app, "find_game");
  EXPECT_EQ(answer.json()["error"], nullptr);
  EXPECT_EQ(answer.json()["folder"], forever.string());
  EXPECT_EQ(vede::load_settings(settings_path().string()).folder, forever.string());
}

TEST_F(Commands, InstallAddon) {
  shell::App& app = start();
  // Without a folder the call is refused, nothing is downloaded and no settings are written.
  auto answer = fake_shell::call(app, "install_addon");
  EXPECT_TRUE(answer.rejected());
  EXPECT_EQ(answer.text, "Choose your World of Warcraft folder first.");
  EXPECT_TRUE(site_.requests().empty()) << "no download without a folder";
  EXPECT_FALSE(settings_written());

  const auto game = make_game("_forever_");
  with_state(app, [&](vede::AppState& s) {
    s.config.folder = game.string();
    s.config.last_message = "1 new record uploaded.";
  });
  // A failed download resolves with an error string and leaves the last message unchanged.
  site_.answer("/static/downloads/VarnokVivure.zip", testing_support::json_reply(500, "{}"));
  answer = fake_shell::call(app, "install_addon");
  ASSERT_TRUE(answer.resolved()) << answer.text;
  EXPECT_TRUE(answer.json()["error"].is_string());
  EXPECT_EQ(answer.json()["last_message"], "1 new record uploaded.");

  // A zip holding the addon's .toc is unpacked under Interface/AddOns, and the success message is
  // answered and saved.
  site_.answer("/static/downloads/VarnokVivure.zip",
               plain_reply(testing_support::build_zip(
                   {{"VarnokVivure/VarnokVivure.toc", "## Version: 1.4.2\n"}})));
  answer = fake_shell::call(app, "install_addon");
  ASSERT_TRUE(answer.resolved()) << answer.text;
  EXPECT_EQ(answer.json()["error"], nullptr);
  EXPECT_EQ(answer.json()["last_message"],
            "Addon installed. If the game is open, type /reload to load it.");
  EXPECT_TRUE(
      std::filesystem::exists(game / "Interface" / "AddOns" / "VarnokVivure" / "VarnokVivure.toc"));
  EXPECT_EQ(vede::load_settings(settings_path().string()).last_message,
            "Addon installed. If the game is open, type /reload to load it.");
}

TEST_F(Commands, LatestAddon) {
  shell::App& app = start();
  site_.answer("/static/downloads/version.txt", plain_reply("1.4.2\n"));
  // The version text is answered as a JSON string without its trailing newline.
  EXPECT_EQ(fake_shell::call(app, "latest_addon").text, "\"1.4.2\"");
  // Points the site at a port nothing listens on until the end of the test; the answer is then
  // null rather than an error.
  testing_support::ScopedEnv dead(
      "VARNOK_SITE", "http://127.0.0.1:" + std::to_string(testing_support::dead_port()));
  const auto answer = fake_shell::call(app, "latest_addon");
  EXPECT_TRUE(answer.resolved());
  EXPECT_EQ(answer.text, "null");
}

TEST_F(Commands, SyncNowWithoutKeyOrFolderDoesNothing) {
  shell::App& app = start();
  // Without a key or a folder the status comes back and no request reaches the site.
  const auto answer = fake_shell::call(app, "sync_now");
  ASSERT_TRUE(answer.resolved());
  EXPECT_EQ(answer.json()["version"], "0.3.0");
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(Commands, SyncNowWaitingForAPassHoldsNoTask) {
  shell::App& app = start_linked();
  site_.answer("/static/downloads/version.txt", plain_reply("1.4.2\n"));
  std::vector<fake_shell::CallHandle> syncs;
  {
    // Holding sync_lock stands for a pass in progress. All 12 sync_now calls wait without holding
    // a task: wait_idle succeeds and latest_addon still answers while none of them has answered.
    std::lock_guard pass(shared(app).sync_lock);  // a pass in progress
    for (int i = 0; i < 12; ++i) syncs.push_back(fake_shell::start_call(app, "sync_now"));
    EXPECT_TRUE(fake_shell::wait_idle(app, 5s)) << "a task waits for the pass";
    EXPECT_EQ(fake_shell::call(app, "latest_addon").text, "\"1.4.2\"");
    for (const auto& sync : syncs)
      EXPECT_EQ(fake_shell::peek(sync).kind, fake_shell::Answer::Kind::NoAnswer);
  }
  // Once the lock is released each call answers exactly once, and each ran its own upload, 12 in
  // all.
  for (const auto& sync : syncs) {
    const auto answer = fake_shell::wait(sync, 30s);
    ASSERT_TRUE(answer.resolved()) << answer.text;
    EXPECT_EQ(answer.replies, 1);
  }
  EXPECT_EQ(site_.requests_to(kUploadPath).size(), syncs.size());
  EXPECT_TRUE(fake_shell::faults(app).empty());
}

TEST_F(Commands, TwoSyncNowCallsRunTheirPassesOneAfterTheOther) {
  shell::App& app = start_linked();
  // Each upload answer takes 60 ms and counts how many run at once, so overlapping passes would
  // raise most_in_flight_ above 1.
  slow_uploads(60ms);
  const auto first = fake_shell::start_call(app, "sync_now");
  const auto second = fake_shell::start_call(app, "sync_now");
  const auto a = fake_shell::wait(first);
  const auto b = fake_shell::wait(second);
  ASSERT_TRUE(a.resolved()) << a.text;
  ASSERT_TRUE(b.resolved()) << b.text;
  // Both passes upload even though nothing changed between them.
  EXPECT_EQ(site_.requests_to(kUploadPath).size(), 2u) << "both passes are forced";
  EXPECT_EQ(most_in_flight_.load(), 1) << "passes never overlap";
  for (const auto* answer : {&a, &b}) {
    EXPECT_EQ(answer->json()["last_message"], "1 new record uploaded.");
    EXPECT_TRUE(answer->json()["last_sync"].is_number());
  }
  // Neither pass raises a desktop notification.
  EXPECT_TRUE(fake_shell::notifications(app).empty()) << "sync_now does not notify";
}

}  // namespace
}  // namespace app_test
