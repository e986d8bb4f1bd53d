/*
 * Exercises wow::list_saved_files, which scans a game folder's WTF/Account subfolders and returns
 * one record per account with a saved file: account name, path text, whole seconds since the epoch
 * and size, newest first. It also covers the text helpers read_addon_version, sync_app_lua_path
 * and parse_number_after. Each test builds a throwaway game tree under a TempDir with the fixture
 * helpers, so no case depends on real files on the machine. The cases pin the edges: missing
 * pieces give an empty result, links are followed, times before the epoch are dropped, and equal
 * times keep directory listing order.
 */
#include "wow/saved_files.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "game_fixture.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
using testing_support::write_file;
using namespace wow_test;

namespace {

// Reduces the records to account names so an ordering check compares one vector.
std::vector<std::string> accounts_of(const std::vector<wow::SavedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.account);
  return out;
}

}  // namespace

TEST(SavedFiles, NothingToListGivesEmpty) {
  TempDir tmp;
  const fs::path game = tmp.path / "_forever_";
  // An empty list, not an error, is expected at every stage, starting with a game folder that does
  // not exist yet.
  EXPECT_TRUE(wow::list_saved_files(game.string()).empty()) << "no WTF/Account";
  fs::create_directories(game / "WTF" / "Account");
  EXPECT_TRUE(wow::list_saved_files(game.string()).empty()) << "empty Account";
  // A plain file under Account is not an account folder and must be skipped.
  write_file(game / "WTF" / "Account" / "plain", "x");
  fs::create_directories(game / "WTF" / "Account" / "NOFILE" / "SavedVariables");
  // An account whose SavedVariables holds only some other .lua file has nothing to report.
  write_file(game / "WTF" / "Account" / "NOFILE" / "SavedVariables" / "Other.lua", "x");
  fs::create_directories(game / "WTF" / "Account" / "DANGLING" / "SavedVariables");
  // A link to a missing target counts as no file, so one broken account must not stop the listing.
  fs::create_symlink(tmp.path / "missing", saved_file_path(game, "DANGLING"));
  EXPECT_TRUE(wow::list_saved_files(game.string()).empty());
  EXPECT_TRUE(wow::list_saved_files((tmp.path / "nowhere").string()).empty());
}

TEST(SavedFiles, RecordFieldsFollowLinksAndKeepPathText) {
  TempDir tmp;
  const fs::path game = tmp.path / "_forever_";
  const fs::path target = tmp.path / "real.lua";
  write_file(target, "0123456789");
  // The 999999999 nanoseconds must be dropped, not rounded up, so modified stays 1700000000.
  set_mtime(target, 1700000000, 999999999);
  fs::create_directories(game / "WTF" / "Account" / "LINKED" / "SavedVariables");
  fs::create_symlink(target, saved_file_path(game, "LINKED"));

  // The folder's own trailing "/" is not doubled.
  const auto files = wow::list_saved_files(game.string() + "/");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].account, "LINKED");
  // The record keeps the link's own path, not the target's, and joins the folder with one
  // separator even though the argument ended in "/".
  EXPECT_EQ(files[0].path, game.string() + "/WTF/Account/LINKED/SavedVariables/VarnokVivure.lua");
  EXPECT_EQ(files[0].modified, 1700000000u);
  // The size is the target's 10 bytes, so the link was followed for size and time.
  EXPECT_EQ(files[0].size, 10u);
}

TEST(SavedFiles, InvalidUtf8NamesAndFolderInPlaceOfFile) {
  TempDir tmp;
  const fs::path game = tmp.path / "g";
  // This account name holds a byte that is not valid UTF-8, and the listing must still report it.
  add_saved_file(game, "bad\xff", "abc");
  const fs::path dir_in_place = saved_file_path(game, ".hidden");
  fs::create_directories(dir_in_place);
  // A folder standing where the saved file belongs is still listed, with the folder's own time of
  // 5 s.
  set_mtime(dir_in_place, 5);

  auto files = wow::list_saved_files(game.string());
  // Newest first puts the freshly written file ahead of the folder dated 5 s after the epoch.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].account, "bad\xEF\xBF\xBD");
  // The invalid byte is replaced the same way in the account and in the path, so the two stay
  // consistent.
  EXPECT_EQ(files[0].path,
            game.string() + "/WTF/Account/bad\xEF\xBF\xBD/SavedVariables/VarnokVivure.lua");
  EXPECT_EQ(files[1].account, ".hidden");  // hidden names are listed; a folder there too
  EXPECT_EQ(files[1].modified, 5u);
}

TEST(SavedFiles, TimesBeforeTheEpochAreLeftOutAndFractionsDropped) {
  TempDir tmp;
  const fs::path game = tmp.path / "g";
  add_saved_file(game, "OLD", "x", -86400);
  // At -1 s plus 0.5 s the time is still half a second before the epoch, so it is left out rather
  // than truncated to 0.
  set_mtime(add_saved_file(game, "HALF", "x"), -1, 500000000);  // 0.5 s before the epoch
  add_saved_file(game, "EPOCH", "x", 0);
  // 1.9 s truncates to 1, not 2.
  set_mtime(add_saved_file(game, "ONE", "x"), 1, 900000000);
  const auto files = wow::list_saved_files(game.string());
  // Only the two times at or after the epoch survive, with ONE (1) ahead of EPOCH (0).
  ASSERT_EQ(accounts_of(files), (std::vector<std::string>{"ONE", "EPOCH"}));
  EXPECT_EQ(files[0].modified, 1u);
  EXPECT_EQ(files[1].modified, 0u);
}

TEST(SavedFiles, NewestFirstAndEqualTimesKeepListingOrder) {
  TempDir tmp;
  const fs::path game = tmp.path / "g";
  for (const char* a : {"A", "B", "C"}) add_saved_file(game, a);
  // The tie order comes from listing_order rather than from the names A, B, C, so the test holds
  // on any file system.
  const auto order = listing_order(game / "WTF" / "Account");
  ASSERT_EQ(order.size(), 3u);
  set_mtime(saved_file_path(game, order[0]), 300);
  set_mtime(saved_file_path(game, order[1]), 100);
  // The first and last entries share 300 s, so a stable sort must keep them in listing order and
  // put the 100 s entry last.
  set_mtime(saved_file_path(game, order[2]), 300);
  EXPECT_EQ(accounts_of(wow::list_saved_files(game.string())),
            (std::vector<std::string>{order[0], order[2], order[1]}));
}

TEST(SavedFiles, AddonVersionLines) {
  struct Case {
    const char* toc;
    std::optional<std::string> want;
  };
  // The line must begin exactly "## Version:" at the start of a line, in this case and spacing.
  // The first such line wins, and the value is trimmed of surrounding white space, CR included. An
  // empty value gives "" rather than none, and any invalid byte anywhere, or any bytes before
  // "##", gives none.
  const Case cases[] = {
      {"## Title: V\n## Version: 1.4.2  \n", "1.4.2"},
      {"## Version: 1.4.2  \r\n## Title: V\r\n", "1.4.2"},
      {"## Version:\n", ""},
      {"## Version:", ""},
      {"## Version:\t\xE3\x80\x80 2.0\xC2\xA0\x0B", "2.0"},
      {"##Version: 1\n", std::nullopt},
      {"## version: 1\n", std::nullopt},
      {"  ## Version: 1\n", std::nullopt},
      {"\xEF\xBB\xBF## Version: 1\n", std::nullopt},
      {"## Version: 1\n## Version: 2\n", "1"},
      {"## Version: 1\r\n## Version: 2\r\n", "1"},
      {"## Version: 1\n\xff\n", std::nullopt},
      {"## Title: x\n", std::nullopt},
      {"", std::nullopt},
  };
  TempDir tmp;
  const fs::path game = tmp.path / "g";
  // Nothing has been written yet, so this checks the missing-file case.
  EXPECT_EQ(wow::read_addon_version(game.string()), std::nullopt) << "no file";
  for (const auto& c : cases) {
    // Each case overwrites the same file, so no case leaks into the next.
    write_file(toc_path(game), c.toc);
    EXPECT_EQ(wow::read_addon_version(game.string()), c.want) << c.toc;
  }
  fs::remove(toc_path(game));
  // A folder at the file's path must give none rather than fail.
  fs::create_directories(toc_path(game));
  EXPECT_EQ(wow::read_addon_version(game.string()), std::nullopt) << "a folder there";
}

// A version file too large to be one is read as an unreadable one.
TEST(SavedFiles, AddonVersionFileOverItsBound) {
  TempDir tmp;
  const fs::path game = tmp.path / "g";
  const std::string line = "## Version: 1.4.2\n";
  // The padding makes the file exactly kMaxTocBytes long: the line plus kMaxTocBytes minus its
  // length in '#' bytes.
  write_file(toc_path(game), line + std::string(wow::kMaxTocBytes - line.size(), '#'));
  EXPECT_EQ(wow::read_addon_version(game.string()), "1.4.2") << "at the bound";
  // One byte more makes the whole read give none, even though the version line sits at the very
  // start.
  write_file(toc_path(game), line + std::string(wow::kMaxTocBytes - line.size() + 1, '#'));
  EXPECT_EQ(wow::read_addon_version(game.string()), std::nullopt) << "one byte over";
  // A sparse file reports a huge size without filling the disk and must be refused like any
  // oversize file.
  testing_support::write_sparse_file(toc_path(game));
  EXPECT_EQ(wow::read_addon_version(game.string()), std::nullopt) << "64 GiB, sparse";
}

TEST(SavedFiles, SyncAppLuaPath) {
  EXPECT_EQ(wow::sync_app_lua_path("/g/_forever_"),
            "/g/_forever_/Interface/AddOns/VarnokVivure/SyncApp.lua");
  // The folder's trailing "/" is not doubled.
  EXPECT_EQ(wow::sync_app_lua_path("/g/_forever_/"),
            "/g/_forever_/Interface/AddOns/VarnokVivure/SyncApp.lua");
}

TEST(SavedFiles, ParseNumberAfter) {
  struct Case {
    std::string text, key;
    std::optional<std::uint64_t> want;
  };
  // The number starts after optional white space following the key's first occurrence. A sign, a
  // letter or a non-ASCII digit gives none, while leading zeros are allowed. Digits stop where the
  // key occurs again, so with key "9" the text "x9 19 7" gives 1, and "x9 123 9" gives 123.
  const Case cases[] = {
      {"seen = 1700000000,", "seen =", 1700000000},
      {"seen =\n  42", "seen =", 42},
      {"x.seen =\xE2\x80\x83"
       "007}",
       "seen =", 7},
      {"seen = -5", "seen =", std::nullopt},
      {"seen = +5", "seen =", std::nullopt},
      {"seen = a5", "seen =", std::nullopt},
      {"seen = \xD9\xA1", "seen =", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {"seen =12 seen = 9", "seen =", 12},
      {"seen = seen = 9", "seen =", std::nullopt},
      {"x9 19 7", "9", 1},  // the key's next occurrence cuts the number short
      {"x9\t\t9 7", "9", std::nullopt},
      {"x9 123 9", "9", 123},
      {"Seen = 9", "seen =", std::nullopt},
      {"nothing here", "seen =", std::nullopt},
      {"seen =", "seen =", std::nullopt},
      {"uploaded = 18446744073709551615", "uploaded =", std::numeric_limits<std::uint64_t>::max()},
      {"uploaded = 18446744073709551616", "uploaded =", std::nullopt},
      {"uploaded = 99999999999999999999", "uploaded =", std::nullopt},
      // A key that begins with a digit ends a number that overflows only past it.
      {"74411144111111111111731", "7", 4411144111111111111},
      {"2 184467440737095516152", "2", 18446744073709551615u},
      {"2 1844674407370955161692", "2", std::nullopt},
  };
  // Because the key is found before overflow is judged, "2 184467440737095516152" with key "2"
  // stops at the final "2" and gives exactly the uint64 maximum. With one more digit, the 21
  // digits before the key overflow and the result is none.
  for (const auto& c : cases) {
    EXPECT_EQ(wow::parse_number_after(c.text, c.key), c.want) << c.text;
  }
}
