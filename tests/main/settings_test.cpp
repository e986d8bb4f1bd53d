/*
 * Tests how vede saves and loads its settings file. save_settings writes a fixed,
 * two-space-indented JSON text with the fields in a fixed order, and leaves out the upload key and
 * the error. It writes through a temporary file in the same folder, follows links to the real file
 * and keeps that file's mode. It skips a write of unchanged bytes only while the file on disk is
 * still the one it wrote. load_settings accepts only one strict JSON object whose known fields
 * have the right types, and skips unknown keys without decoding them. Anything malformed,
 * oversized, missing or not a regular file gives the default Config.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "main/settings.h"
#include "main/state.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using vede::Config;

// The exact text for a default Config. Unset optional fields are written as null, and uploaded is
// an empty object. There is no trailing newline, because the whole file is compared as a string.
constexpr const char* kDefaultsFile = R"({
  "folder": null,
  "account_name": null,
  "device": null,
  "paused": false,
  "schedule": null,
  "uploaded": {},
  "last_sync": null,
  "last_message": null,
  "hotkey": null,
  "hotkey_keys": null
})";

// Works on a copy, so the caller's settings_path is left alone, and returns the bytes that landed
// on disk.
std::string save_to(const TempDir& dir, const vede::AppState& state_in) {
  vede::AppState state = state_in;
  state.settings_path = (dir.path / "settings.json").string();
  vede::save_settings(state);
  return read_file(state.settings_path);
}

// The file lives in a temporary folder that is removed on return, so only the parsed Config comes
// back.
Config load_text(const std::string& text) {
  TempDir dir;
  write_file(dir.path / "settings.json", text);
  return vede::load_settings((dir.path / "settings.json").string());
}

TEST(SaveSettings, DefaultsGiveExactlyTheKnownFile) {
  TempDir dir;
  EXPECT_EQ(save_to(dir, {}), kDefaultsFile);
}

TEST(SaveSettings, EveryFieldAndOneUploadedEntry) {
  TempDir dir;
  vede::AppState state;
  // The upload key and the error are set only so the test can show that neither reaches the file.
  state.upload_key = "vvk_NEVER_WRITTEN_1234";
  state.error = "an error text that stays in memory";
  Config& c = state.config;
  c.folder = "/games/World of Warcraft/_forever_";
  c.account_name = "tina";
  // An empty device is written as "" and not as null, so it stays distinct from an unset device.
  c.device = "";
  c.paused = true;
  c.schedule = "5";
  c.uploaded["/w/VarnokVivure.lua"] = "1700000000:42";
  c.last_sync = 1700000123;
  c.last_message = "3 new records";
  c.hotkey = false;
  c.hotkey_keys = "Control+Alt+F5";

  std::string text = save_to(dir, state);
  EXPECT_EQ(text, R"({
  "folder": "/games/World of Warcraft/_forever_",
  "account_name": "tina",
  "device": "",
  "paused": true,
  "schedule": "5",
  "uploaded": {
    "/w/VarnokVivure.lua": "1700000000:42"
  },
  "last_sync": 1700000123,
  "last_message": "3 new records",
  "hotkey": false,
  "hotkey_keys": "Control+Alt+F5"
})");
  EXPECT_EQ(text.find("vvk_"), std::string::npos);
  EXPECT_EQ(text.find("error text"), std::string::npos);
  // Loading the written text gives back the same Config, field by field.
  EXPECT_EQ(vede::load_settings((dir.path / "settings.json").string()), c);
}

TEST(SaveSettings, EscapesOnlyWhatJsonRequires) {
  Config c;
  c.folder = "q\"b\\t\tu\x01/\xC3\xA9";
  c.device = std::string("\b\f\n\r\x1f\x7f", 6);
  c.uploaded["a\"1"] = "x";
  c.uploaded["b"] = "y\n";
  std::string text = vede::settings_text(c);
  EXPECT_NE(text.find(R"("folder": "q\"b\\t\tu\u0001/é",)"), std::string::npos) << text;
  EXPECT_NE(text.find("\"device\": \"\\b\\f\\n\\r\\u001f\x7f\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"uploaded\": {\n    \"a\\\"1\": \"x\",\n    \"b\": \"y\\n\"\n  },"),
            std::string::npos)
      << text;
  TempDir dir;
  write_file(dir.path / "s.json", text);
  EXPECT_EQ(vede::load_settings((dir.path / "s.json").string()), c);
}

// The two missing folders are created. Afterwards exactly one entry remains, which shows that no
// temporary file is left behind after either save.
TEST(SaveSettings, CreatesMissingFoldersAndReplacesTheFileWhole) {
  TempDir dir;
  vede::AppState state;
  state.settings_path = (dir.path / "a" / "b" / "settings.json").string();
  ASSERT_FALSE(std::filesystem::exists(dir.path / "a"));
  vede::save_settings(state);
  EXPECT_EQ(read_file(state.settings_path), kDefaultsFile);

  state.config.folder = "/g";
  vede::save_settings(state);
  EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/g");
  // Nothing but the settings file is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path / "a" / "b"))
    ++entries;
  EXPECT_EQ(entries, 1);
}

// Sets the access and modification times to the given whole second. The ASSERT ends only this
// helper, not the test that calls it.
void set_modified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Unchanged bytes are not written again while the file is the one this process
// wrote; whatever happened to it since makes the next save write it.
TEST(SaveSettings, UnchangedBytesRewrittenOnlyWhenTheFileChanged) {
  // The skip must look at more than the bytes. A new time, a new size, a different file put in
  // place with the same bytes, or a missing file each force the next save to write.
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& text)> disturb;
    bool rewritten;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&, const std::string&) {}, false},
      {"edited in place, same size, later",
       [](const std::string& path, const std::string& text) {
         write_file(path, std::string(text.size(), ' '));
         set_modified(path, 2'000'000'000);
       },
       true},
      {"edited in place, other size",
       [](const std::string& path, const std::string&) { write_file(path, "{}"); }, true},
      {"only its time changed",
       [](const std::string& path, const std::string&) { set_modified(path, 1'000'000'000); },
       true},
      {"replaced by the same bytes",
       [](const std::string& path, const std::string& text) {
         write_file(path + ".other", text);
         std::filesystem::rename(path + ".other", path);
       },
       true},
      {"deleted",
       [](const std::string& path, const std::string&) { std::filesystem::remove(path); }, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    vede::AppState state;
    state.settings_path = (dir.path / "settings.json").string();
    state.config.folder = "/g";
    const std::string text = vede::settings_text(state.config);
    vede::save_settings(state);
    c.disturb(state.settings_path, text);
    // The stamp is taken after the disturbance, so a changed stamp afterwards means the second
    // save wrote the file.
    const auto before = testing_support::file_stamp(state.settings_path);
    vede::save_settings(state);
    EXPECT_EQ(read_file(state.settings_path), text) << c.name;
    EXPECT_EQ(testing_support::file_stamp(state.settings_path) != before, c.rewritten) << c.name;
    // New bytes are always written.
    state.config.folder = "/h";
    vede::save_settings(state);
    EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/h") << c.name;
  }
}

// A settings file that is a link (into the user's dotfiles, say) stays one:
// the file it leads to gets the new settings and keeps its mode, and an
// unchanged save is skipped by looking at that file.
TEST(SaveSettings, ThroughLinksKeepingTheMode) {
  // A target starting with '@' is absolute, with the test folder put in place of the '@'. Any
  // other target is relative to the link's own folder.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // in config/: name, target
    std::string file;                                        // below the test's folder
    mode_t mode;
  };
  const Case cases[] = {
      {"mode 0600", {}, "config/settings.json", 0600},
      {"a link", {{"settings.json", "@/dots/vede.json"}}, "dots/vede.json", 0644},
      {"a link to a link",
       {{"settings.json", "@/dots/current"}, {"../dots/current", "vede.json"}},
       "dots/vede.json",
       0600},
      {"a relative link", {{"settings.json", "../dots/vede.json"}}, "dots/vede.json", 0640},
      {"a dangling link", {{"settings.json", "../dots/vede.json"}}, "", 0644},
  };
  // The mask is fixed at 022, so the file created for the dangling link gets 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "config");
    std::filesystem::create_directories(dir.path / "dots");
    if (!c.file.empty()) {
      write_file(dir.path / c.file, "{}");
      ASSERT_EQ(::chmod((dir.path / c.file).c_str(), c.mode), 0);
    }
    for (const auto& [name, to] : c.links) {
      // In the link-to-a-link case, config/settings.json leads to <test>/dots/current, and that
      // link leads to vede.json beside it.
      const std::string where = to.starts_with('@') ? dir.str() + to.substr(1) : to;
      std::filesystem::create_symlink(where, dir.path / "config" / name);
    }
    const auto file = dir.path / (c.file.empty() ? "dots/vede.json" : c.file);
    vede::AppState state;
    state.settings_path = (dir.path / "config" / "settings.json").string();
    state.config.folder = "/g";
    vede::save_settings(state);
    EXPECT_EQ(vede::load_settings(file.string()).folder, "/g") << c.what;
    // Each link must still be a link after the save, so the save replaced the target and not the
    // link.
    for (const auto& [name, to] : c.links)
      EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "config" / name)) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;

    const auto written = testing_support::file_stamp(file);
    vede::save_settings(state);
    EXPECT_EQ(testing_support::file_stamp(file), written) << c.what << ": unchanged, not written";
    state.config.folder = "/h";
    vede::save_settings(state);
    EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/h") << c.what;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
  }
  ::umask(mask);
}

// Two links that point at each other. Both saves must return rather than loop. Afterwards the same
// two links are the only entries, and loading gives the defaults.
TEST(SaveSettings, LinkLoopIsNotFollowedForEver) {
  TempDir dir;
  vede::AppState state;
  state.settings_path = (dir.path / "settings.json").string();
  std::filesystem::create_symlink("other.json", dir.path / "settings.json");
  std::filesystem::create_symlink("settings.json", dir.path / "other.json");
  vede::save_settings(state);
  vede::save_settings(state);
  EXPECT_EQ(vede::load_settings(state.settings_path), Config{});
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "settings.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "other.json"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            2);
}

// A settings file that leads to something other than a regular file (a link
// to /dev/null, say) is never replaced: the save fails, the node stays, and
// the next save tries again.
TEST(SaveSettings, NeverReplacesWhatIsNoRegularFile) {
  // Covers a character device and a FIFO, each placed directly and behind a link. Both saves fail,
  // with settings_written staying false, and the node's stamp does not change.
  for (const mode_t kind : {S_IFCHR, S_IFIFO}) {
    for (const bool link : {true, false}) {
      const std::string what = std::string(link ? "a link to " : "") +
                               (kind == S_IFCHR ? "a character device" : "a FIFO");
      TempDir dir;
      vede::AppState state;
      state.settings_path = (dir.path / "settings.json").string();
      state.config.folder = "/g";
      const auto node = link ? dir.path / "node" : dir.path / "settings.json";
      const testing_support::SpecialFile special(node, kind);
      if (link) std::filesystem::create_symlink(node, state.settings_path);
      const auto before = testing_support::file_stamp(node);
      for (int save = 0; save < 2; ++save) {
        vede::save_settings(state);
        EXPECT_FALSE(state.settings_written) << what;
      }
      EXPECT_EQ(testing_support::file_stamp(node), before) << what;
      EXPECT_EQ(std::filesystem::is_symlink(state.settings_path), link) << what;
    }
  }
}

// A write that fails must not be recorded as written. Otherwise the save after the folder comes
// back would see unchanged bytes and skip, leaving "/old" on disk.
TEST(SaveSettings, FailedWriteIsNotTakenAsWritten) {
  TempDir dir;
  const auto folder = dir.path / "config";
  vede::AppState state;
  state.settings_path = (folder / "settings.json").string();
  state.config.folder = "/old";
  vede::save_settings(state);

  // A file in the folder's place makes the next write fail; then the folder,
  // and the file written before, come back as they were.
  std::filesystem::rename(folder, dir.path / "away");
  // Creates a plain file named "config" where the folder was, so the settings path below it cannot
  // be written.
  std::ofstream(folder) << "not a folder";
  state.config.folder = "/new";
  vede::save_settings(state);
  std::filesystem::remove(folder);
  std::filesystem::rename(dir.path / "away", folder);
  EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/old");

  vede::save_settings(state);
  EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/new");
  state.config.folder = "/old";
  vede::save_settings(state);
  EXPECT_EQ(vede::load_settings(state.settings_path).folder, "/old");
}

// Runs in a child process: writing past the limit kills it.
void save_with_file_size_limit(vede::AppState state, rlim_t bytes) {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
  vede::save_settings(state);
  std::_Exit(0);
}

TEST(SaveSettings, ProcessThatDiesMidWriteLeavesTheOldFile) {
  // Forked at the check, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  vede::AppState state;
  state.settings_path = (dir.path / "settings.json").string();
  state.config.folder = "/old";
  vede::save_settings(state);
  const std::string old_text = read_file(state.settings_path);

  // The new file is far larger than the child may write: the kernel kills it
  // (SIGXFSZ) part-way through the write.
  for (int i = 0; i < 2000; ++i)
    state.config.uploaded["/wtf/Account/A" + std::to_string(i) + "/VarnokVivure.lua"] = "1:2";
  // More than 8192 bytes against a 4096-byte limit, so the write is sure to cross the limit before
  // it ends.
  ASSERT_GT(vede::settings_text(state.config).size(), 8192u);
  EXPECT_EXIT(save_with_file_size_limit(state, 4096), testing::KilledBySignal(SIGXFSZ), "");

  // The old text is still complete, because the child was writing a temporary file and not the
  // settings file itself.
  EXPECT_TRUE(read_file(state.settings_path) == old_text) << "the settings file was cut off";
  // A later save still works, and leaves nothing of the child's write.
  vede::save_settings(state);
  EXPECT_EQ(vede::load_settings(state.settings_path).uploaded.size(), 2000u);
  // Only one entry is left: the later save removed the temporary file the killed child had left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SaveSettings, RemovesTheTemporaryFileOfAnEndedWriter) {
  TempDir dir;
  vede::AppState state;
  state.settings_path = (dir.path / "settings.json").string();
  // The expected leftover name is a dot, the file name, ".tmp-", a process id that is no longer
  // running, and "-0". Its contents are a cut-off settings text.
  const auto left = dir.path / (".settings.json.tmp-" +
                                std::to_string(testing_support::ended_process_id()) + "-0");
  write_file(left, "{\n  \"fol");
  vede::save_settings(state);
  EXPECT_EQ(read_file(state.settings_path), kDefaultsFile);
  EXPECT_FALSE(std::filesystem::exists(left));
}

TEST(LoadSettings, ReadsEveryFieldAndSkipsUnknownKeys) {
  // Several rules meet in one file. The unknown key "zzz", with a "folder" nested inside it, is
  // skipped. The key "Folder" is skipped because matching is case-sensitive. A repeated key inside
  // uploaded keeps its last value, so "/p" ends as "5:6". The largest 64-bit value is read into
  // last_sync. White space after the object is allowed.
  Config c = load_text(R"( {"zzz": {"a": [1, {"b": null}], "folder": 5}, "folder": "/g",
    "account_name": null, "device": "pc", "paused": true, "schedule": "10",
    "uploaded": {"/p": "1:2", "/q": "3:4", "/p": "5:6"}, "last_sync": 18446744073709551615,
    "last_message": "ok", "hotkey": true, "hotkey_keys": "Alt+Shift+F1",
    "Folder": 1, "extra": [[], {}, "x", 1.5, -1, true]}
	)");
  EXPECT_EQ(c.folder, "/g");
  EXPECT_EQ(c.account_name, std::nullopt);
  EXPECT_EQ(c.device, "pc");
  EXPECT_TRUE(c.paused);
  EXPECT_EQ(c.schedule, "10");
  EXPECT_EQ(c.uploaded, (std::map<std::string, std::string>{{"/p", "5:6"}, {"/q", "3:4"}}));
  EXPECT_EQ(c.last_sync, 18446744073709551615u);
  EXPECT_EQ(c.last_message, "ok");
  EXPECT_EQ(c.hotkey, true);
  EXPECT_EQ(c.hotkey_keys, "Alt+Shift+F1");

  // A skipped value is never decoded: whatever valid JSON it holds, even what
  // no field could take, leaves the other fields read.
  std::string overflowing;
  // 100 numbers, each far past the double range, inside a skipped value.
  for (int i = 0; i < 100; ++i) overflowing += "1e400, ";
  // Lone surrogate escapes, and numbers out of range, are allowed only where the value or key is
  // skipped.
  const std::string skipped[] = {
      R"({"x": [1e400, {"y": -2E+999}], "z": 1e400, "folder": "/g"})",
      R"({"x": [)" + overflowing + R"(1], "folder": "/g"})",
      R"({"x": "\ud800", "y": ["\udc00x", {"\ud800": 1}], "folder": "/g"})",
      R"({"\ud800": "a key that is no field", "folder": "/g"})",
  };
  for (const auto& text : skipped) EXPECT_EQ(load_text(text).folder, "/g") << text;
  EXPECT_EQ(load_text("{}"), Config{});
  // null is allowed for hotkey, and 0 is read as a real last_sync.
  EXPECT_EQ(load_text(R"({"hotkey": null, "last_sync": 0})").last_sync, 0u);
}

// Cases include a byte-order mark, wrong types, and a known key repeated even with the same value
// (a repeat inside uploaded is allowed). Also null for paused, and a last_sync that is negative,
// fractional, in exponent form or past 64 bits. Then text after the object, a trailing comma, a
// comment, bad UTF-8, lone surrogates in read fields or uploaded keys, NUL bytes, and a root that
// is not an object.
TEST(LoadSettings, AnythingMalformedGivesAllDefaults) {
  using namespace std::string_literals;
  // Each text also holds a valid device, which must not survive.
  const std::string cases[] = {
      "",
      " \n\t\r ",
      "\xEF\xBB\xBF{\"device\": \"pc\"}",
      "{\"device\": \"pc\", \"folder\": 5}",
      "{\"device\": \"pc\", \"device\": \"pc\"}",
      "{\"device\": \"pc\", \"paused\": null}",
      "{\"device\": \"pc\", \"paused\": 1}",
      "{\"device\": \"pc\", \"last_sync\": -1}",
      "{\"device\": \"pc\", \"last_sync\": 1.5}",
      "{\"device\": \"pc\", \"last_sync\": 1e3}",
      "{\"device\": \"pc\", \"last_sync\": 18446744073709551616}",
      "{\"device\": \"pc\", \"x\": 1e400, \"last_sync\": 1e400}",
      "{\"device\": \"pc\", \"uploaded\": {\"/p\": 1e400}}",
      "{\"device\": \"pc\", \"last_sync\": \"5\"}",
      "{\"device\": \"pc\", \"hotkey\": \"true\"}",
      "{\"device\": \"pc\", \"uploaded\": null}",
      "{\"device\": \"pc\", \"uploaded\": {\"/p\": 1}}",
      "{\"device\": \"pc\", \"uploaded\": {\"/p\": {}}}",
      "{\"device\": \"pc\", \"uploaded\": []}",
      "{\"device\": \"pc\", \"schedule\": [\"5\"]}",
      "{\"device\": \"pc\"} x",
      "{\"device\": \"pc\"}{}",
      "{\"device\": \"pc\",}",
      "{\"device\": \"pc\" /* note */}",
      "{\"device\": \"p\xFFz\"}",
      "{\"device\": \"\xC3\"}",
      "{\"device\": \"pc\", \"folder\": \"\\ud800\"}",
      "{\"device\": \"pc\", \"uploaded\": {\"\\udc00\": \"1:2\"}}",
      "{\"device\": \"pc\"}\0garbage"s,  // a NUL byte ends nothing
      "{\"device\": \"pc\"}\0"s,
      "{\"device\": \"pc\"\0}"s,
      "{\"device\": \"pc\"",
      "null",
      "\"pc\"",
      "5",
      "true",
      "[{\"device\": \"pc\"}]",
  };
  // PrintToString shows NUL and other control bytes in a visible form, so a failing case can be
  // told apart.
  for (const auto& text : cases) {
    EXPECT_EQ(load_text(text), Config{}) << testing::PrintToString(text);
  }
  EXPECT_EQ(load_text("{\"device\": \"pc\"}").device, "pc");  // the control case
}

TEST(LoadSettings, MissingOrUnreadableFileGivesDefaults) {
  TempDir dir;
  // A missing path and a folder path both give the defaults.
  EXPECT_EQ(vede::load_settings((dir.path / "none.json").string()), Config{});
  EXPECT_EQ(vede::load_settings(dir.str()), Config{});  // a folder
}

// A file larger than any settings file is read as an unreadable one: the
// defaults, and the file stays as it is until the next save.
TEST(LoadSettings, FileOverItsBoundGivesDefaultsAndStays) {
  TempDir dir;
  const auto path = dir.path / "settings.json";
  const std::string head = R"({"device": "pc")";
  struct Case {
    const char* what;
    std::uint64_t size;
    bool read;
  };
  // The file exactly at kMaxSettingsBytes is read, and one byte more is refused. The sparse file
  // takes little disk space, yet its size is far past the bound.
  const Case cases[] = {
      {"at the bound", vede::kMaxSettingsBytes, true},
      {"one byte over", vede::kMaxSettingsBytes + 1, false},
      {"64 GiB, sparse", testing_support::kHugeFileBytes, false},
  };
  for (const Case& c : cases) {
    // Only the sparse case is larger than the bound plus one. The others are padded with spaces:
    // the 15-byte head, then size − 16 spaces, then "}", for a total of exactly size bytes.
    if (c.size > vede::kMaxSettingsBytes + 1) {
      testing_support::write_sparse_file(path, c.size);
    } else {
      // Valid settings, padded with white space to the size.
      write_file(path, head + std::string(c.size - head.size() - 1, ' ') + "}");
    }
    const auto before = testing_support::file_stamp(path);
    EXPECT_EQ(vede::load_settings(path.string()).device,
              c.read ? std::optional<std::string>("pc") : std::nullopt)
        << c.what;
    EXPECT_EQ(std::filesystem::file_size(path), c.size) << c.what;
    // Loading never writes, so an oversized file keeps its size and stamp.
    EXPECT_EQ(testing_support::file_stamp(path), before) << c.what;
  }
}

TEST(LoadSettings, FifoInThePlaceOfTheFileDoesNotHoldUpTheStart) {
  TempDir dir;
  const auto path = dir.path / "settings.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Loading runs on another thread, so a load that blocks on the FIFO cannot stall this test past
  // the 60-second wait.
  auto loading = std::async(std::launch::async, [&] { return vede::load_settings(path.string()); });
  if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Let the stuck reader go before failing: a writer that closes at once.
    ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "load_settings waited for a writer of the FIFO";
  }
  EXPECT_EQ(loading.get(), Config{});

  // A link to a settings file is still followed.
  write_file(dir.path / "real.json", R"({"device": "pc"})");
  std::filesystem::create_symlink("real.json", dir.path / "link.json");
  EXPECT_EQ(vede::load_settings((dir.path / "link.json").string()).device, "pc");
}

// A time before the epoch clamps to 0, whether 5 s or 500 ms before. Partial seconds are dropped,
// so 1999 ms gives 1. now_secs must fall within one second of std::time.
TEST(Clock, WholeSecondsAndNothingBeforeTheEpoch) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  EXPECT_EQ(vede::secs_since_epoch(system_clock::time_point{} - 5s), 0u);
  EXPECT_EQ(vede::secs_since_epoch(system_clock::time_point{} - 500ms), 0u);
  EXPECT_EQ(vede::secs_since_epoch(system_clock::time_point{} + 1999ms), 1u);
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto now = vede::now_secs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

}  // namespace
