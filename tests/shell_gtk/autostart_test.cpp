// The GTK backend's start-at-login entry, on real files in a temporary
// XDG_CONFIG_HOME: what desktop settings do to it, and what the page writes.
// And the configuration folder that both lie in.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/backend.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

class Autostart : public testing::Test {
 protected:
  Autostart() {
    app_.context.identity.identifier = "com.example.autostart-test";
    app_.context.identity.product_name = "Autostart Test";
    app_.context.identity.description = "A test \\ entry.";
    app_.builder.autostart_args = {"--hidden"};
  }

  fs::path entry_path() const {
    return dir_.path / "autostart" / "com.example.autostart-test.desktop";
  }

  // The entry as a key file; fails the test when it is none.
  GKeyFile* load() {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(file, entry_path().c_str(), G_KEY_FILE_NONE, nullptr));
    return file;
  }

  std::string get(GKeyFile* file, const char* key) {
    gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
    std::string out = value ? value : "(none)";
    g_free(value);
    return out;
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str()};
  shell::App app_;
};

// Our entry, then one change made as a desktop's settings (or the user) make it.
TEST_F(Autostart, DesktopSettingsSwitchOurEntryOff) {
  ASSERT_EQ(shell::autostart_is_enabled(app_), false);  // no entry yet
  ASSERT_TRUE(shell::autostart_enable(app_));
  GKeyFile* ours = load();
  const std::string exec = get(ours, G_KEY_FILE_DESKTOP_KEY_EXEC);
  g_key_file_free(ours);

  const std::string program_alone = exec.substr(0, exec.rfind(' '));
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> keys;  // set in the main group
    bool enabled;
  };
  const Case cases[] = {
      {"as written", {}, true},
      {"Hidden=true", {{"Hidden", "true"}}, false},
      {"Hidden=false", {{"Hidden", "false"}}, true},
      {"GNOME's switch off", {{"X-GNOME-Autostart-enabled", "false"}}, false},
      {"GNOME's switch on", {{"X-GNOME-Autostart-enabled", "true"}}, true},
      {"hidden, GNOME's switch on",
       {{"Hidden", "true"}, {"X-GNOME-Autostart-enabled", "true"}},
       false},
      {"not hidden, GNOME's switch off",
       {{"Hidden", "false"}, {"X-GNOME-Autostart-enabled", "false"}},
       false},
      {"Hidden not a boolean", {{"Hidden", "maybe"}}, true},
      {"another program", {{"Exec", "/usr/bin/other --hidden"}}, false},
      {"our program without the argument", {{"Exec", program_alone}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(shell::autostart_enable(app_));
    GKeyFile* file = load();
    for (const auto& [key, value] : c.keys) g_key_file_set_value(file, kGroup, key, value.c_str());
    ASSERT_TRUE(g_key_file_save_to_file(file, entry_path().c_str(), nullptr));
    g_key_file_free(file);
    EXPECT_EQ(shell::autostart_is_enabled(app_), c.enabled);
  }

  // Entries written by hand: only the main group counts, a file that is no
  // desktop entry starts nothing, and spaces around "=" are allowed.
  const struct {
    const char* name;
    std::string text;
    bool enabled;
  } files[] = {
      {"Exec in another group",
       "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n\n[Desktop Action x]\nExec=" +
           exec + "\n",
       false},
      {"Hidden in another group",
       "[Desktop Entry]\nExec=" + exec + "\n[Desktop Action x]\nHidden=true\n", true},
      {"spaces around =", "[Desktop Entry]\nType = Application\nExec = " + exec + "\n", true},
      {"no group header", "Exec=" + exec + "\n", false},
      {"a broken line", "[Desktop Entry]\nExec=" + exec + "\nthis is not a key\n", false},
      {"empty", "", false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    write_file(entry_path(), f.text);
    EXPECT_EQ(shell::autostart_is_enabled(app_), f.enabled);
  }
}

// Switching it on from the page writes the entry anew: the keys that switched
// it off are gone, and it names the program to try, and its icon.
TEST_F(Autostart, SwitchingOnWritesAnEntryWithoutTheOffKeys) {
  ASSERT_TRUE(shell::autostart_enable(app_));
  GKeyFile* file = load();
  g_key_file_set_boolean(file, kGroup, "Hidden", TRUE);
  g_key_file_set_boolean(file, kGroup, "X-GNOME-Autostart-enabled", FALSE);
  ASSERT_TRUE(g_key_file_save_to_file(file, entry_path().c_str(), nullptr));
  g_key_file_free(file);
  ASSERT_EQ(shell::autostart_is_enabled(app_), false);

  ASSERT_TRUE(shell::autostart_enable(app_));
  EXPECT_EQ(shell::autostart_is_enabled(app_), true);
  file = load();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_FALSE(g_key_file_has_key(file, kGroup, "Hidden", nullptr));
  EXPECT_FALSE(g_key_file_has_key(file, kGroup, "X-GNOME-Autostart-enabled", nullptr));
  EXPECT_EQ(get(file, G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
  EXPECT_EQ(get(file, G_KEY_FILE_DESKTOP_KEY_NAME), "Autostart Test");
  EXPECT_EQ(get(file, G_KEY_FILE_DESKTOP_KEY_COMMENT), "A test \\ entry.");
  EXPECT_EQ(get(file, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC), self);
  EXPECT_EQ(get(file, G_KEY_FILE_DESKTOP_KEY_ICON), "com.example.autostart-test");
  g_key_file_free(file);
  // What a session does with it: GLib's own reading of the entry.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_path().c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_executable(G_APP_INFO(info)), self.c_str());
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), (self + " --hidden").c_str());
  g_object_unref(info);

  ASSERT_TRUE(shell::autostart_disable(app_));
  EXPECT_FALSE(fs::exists(entry_path()));
  EXPECT_EQ(shell::autostart_is_enabled(app_), false);
}

// A FIFO in the entry's place cannot hold up the query: it just fails.
TEST_F(Autostart, AFifoInTheEntrysPlaceFailsTheQuery) {
  fs::create_directories(entry_path().parent_path());
  ASSERT_EQ(mkfifo(entry_path().c_str(), 0600), 0);
  EXPECT_EQ(shell::autostart_is_enabled(app_), std::nullopt);
}

// $XDG_CONFIG_HOME when it is an absolute path, else .config in the home
// folder: $HOME when that is an absolute path, else the password database's
// home, so a session started without HOME still finds its settings.
TEST(ConfigDir, FromTheVariablesElseThePasswordDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string from_database = std::string(user->pw_dir) + "/.config/com.example.config";
  struct Case {
    std::optional<std::string> xdg, home;
    std::string dir;
  };
  const Case cases[] = {
      {"/x", "/h", "/x/com.example.config"},
      {std::nullopt, "/h", "/h/.config/com.example.config"},
      {"relative", "/h", "/h/.config/com.example.config"},
      {std::nullopt, std::nullopt, from_database},
      {std::nullopt, "", from_database},
      {"", "relative", from_database},
  };
  shell::App app;
  app.context.identity.identifier = "com.example.config";
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(shell::config_dir(app), c.dir) << "XDG_CONFIG_HOME " << c.xdg.value_or("(unset)")
                                             << ", HOME " << c.home.value_or("(unset)");
  }
}

}  // namespace
