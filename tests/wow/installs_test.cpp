/*
 * Tests how wow::scan_for_installs finds game folders, by walking up from a picked folder or
 * listing its children, and what each GameInstall carries; how compare_installs and
 * first_forever_install rank and pick installs; the name and folder helpers; and how
 * find_installs_from joins a given root with one under HOME. Game folders come from
 * make_game_folder, which creates WTF or Interface inside them, and results are compared by their
 * folder paths through folders_of.
 */
#include "wow/installs.h"

#include <gtest/gtest.h>

#include <optional>

#include "game_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using namespace wow_test;

namespace {

std::vector<std::string> folders_of(const std::vector<wow::GameInstall>& installs) {
  std::vector<std::string> out;
  for (const auto& i : installs) out.push_back(i.folder);
  return out;
}

// Fields go in declaration order: folder, flavour, files, addon_version; when files is true one
// entry is added, and the ordering test below relies only on whether it is there.
wow::GameInstall install(std::string folder, std::string flavour, bool files,
                         std::optional<std::string> version) {
  wow::GameInstall i{std::move(folder), std::move(flavour), {}, std::move(version)};
  if (files) i.files.push_back({"A", "p", 1, 1});
  return i;
}

}  // namespace

TEST(Installs, WalkUpFindsTheQualifyingGameFolder) {
  TempDir tmp;
  const fs::path game = make_game_folder(tmp.path / "World of Warcraft" / "_forever_");
  fs::create_directories(game / "Interface" / "AddOns");
  const fs::path saved = game / "WTF" / "Account" / "ACC" / "SavedVariables";
  fs::create_directories(saved / "deep" / "_inner_" / "WTF");
  struct Case {
    fs::path pick;
    std::vector<std::string> want;
  };
  // The saved folder is found because the walk reaches the game folder at its fifth step
  // (SavedVariables, ACC, Account, WTF, game); from deep the fifth step is WTF, so the walk misses
  // and deep's children are listed, where _inner_ holds a WTF folder.
  const Case cases[] = {
      {game, {game.string()}},
      {game / "Interface" / "AddOns", {game.string()}},
      {saved, {game.string()}},  // the fifth folder of the walk
      // Five levels below: the walk misses and the picked folder is listed.
      {saved / "deep", {(saved / "deep" / "_inner_").string()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folders_of(wow::scan_for_installs(c.pick.string())), c.want) << c.pick;
  }
  // A qualifying folder found by the walk hides the installs beside it.
  make_game_folder(tmp.path / "World of Warcraft" / "_retail_" / "_ptr_");
  EXPECT_EQ(folders_of(wow::scan_for_installs(game.string())), std::vector{game.string()});
}

TEST(Installs, RetailAloneIsFoundAndCarriesItsFiles) {
  TempDir tmp;
  const fs::path game = make_game_folder(tmp.path / "_retail_", false);
  add_saved_file(game, "ACC", "abc", 500);
  write_file(toc_path(game), "## Version: 9.9\n");
  // The trailing slash stays in the reported folder while the flavour is the last name; the
  // version comes from the toc's "## Version:" line and modified from the time set_mtime gave.
  const auto found = wow::scan_for_installs(game.string() + "/");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].folder, game.string() + "/");
  EXPECT_EQ(found[0].flavour, "_retail_");
  ASSERT_EQ(found[0].files.size(), 1u);
  EXPECT_EQ(found[0].files[0].modified, 500u);
  EXPECT_EQ(found[0].addon_version, "9.9");
}

TEST(Installs, ListingKeepsQualifyingGameFoldersInOrder) {
  TempDir tmp;
  const fs::path wow_dir = tmp.path / "World of Warcraft";
  make_game_folder(wow_dir / "_retail_");
  add_saved_file(make_game_folder(wow_dir / "_forever_"), "ACC");
  make_game_folder(wow_dir / "Forever copy", false);
  make_game_folder(wow_dir / "Backup");
  fs::create_directories(wow_dir / "_classic_" / "Data");
  write_file(wow_dir / "_file_", "x");
  const fs::path elsewhere = make_game_folder(tmp.path / "elsewhere");
  fs::create_symlink(elsewhere, wow_dir / "_linked_");
  fs::create_directories(wow_dir / "_nested_" / "_forever_" / "WTF");  // not searched

  const auto found = folders_of(wow::scan_for_installs(wow_dir.string()));
  // Four of the eight entries qualify: _classic_ has neither WTF nor Interface, _file_ is a file,
  // _nested_ only holds a game folder one level deeper, and Backup, though a game folder, is not
  // listed. Forever folders lead, the one with a saved file first.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], (wow_dir / "_forever_").string());
  EXPECT_EQ(found[1], (wow_dir / "Forever copy").string());
  // The rest compare equal and keep the listing order; the symbolic link is
  // listed under its own path.
  std::vector<std::string> rest;
  // listing_order reads the folder through readdir, so the expectation follows whatever order this
  // file system gives.
  for (const auto& name : listing_order(wow_dir)) {
    if (name == "_retail_" || name == "_linked_") rest.push_back((wow_dir / name).string());
  }
  EXPECT_EQ(std::vector(found.begin() + 2, found.end()), rest);
}

TEST(Installs, NothingFoundGivesEmpty) {
  TempDir tmp;
  write_file(tmp.path / "file", "x");
  // A missing path, a plain file, and a folder whose only child is a file all give an empty list.
  EXPECT_TRUE(wow::scan_for_installs((tmp.path / "missing").string()).empty());
  EXPECT_TRUE(wow::scan_for_installs((tmp.path / "file").string()).empty());
  EXPECT_TRUE(wow::scan_for_installs(tmp.str()).empty());
}

TEST(Installs, InvalidUtf8FolderTextsStillReadTheirFiles) {
  TempDir tmp;
  const fs::path game = make_game_folder(tmp.path / "_b\xff_");
  add_saved_file(game, "ACC");
  write_file(toc_path(game), "## Version: 2\n");
  const auto found = wow::scan_for_installs(tmp.str());
  ASSERT_EQ(found.size(), 1u);
  // Folder and flavour texts come back with the invalid byte replaced, yet the saved file and toc
  // are still read.
  EXPECT_EQ(found[0].folder, tmp.str() + "/_b\xEF\xBF\xBD_");
  EXPECT_EQ(found[0].flavour, "_b\xEF\xBF\xBD_");
  EXPECT_EQ(found[0].files.size(), 1u);
  EXPECT_EQ(found[0].addon_version, "2");
}

TEST(Installs, CompareInstallsOrdersByFlavourFilesThenVersion) {
  std::vector<wow::GameInstall> list{
      install("1", "_retail_", false, std::nullopt),  install("2", "_retail_", false, ""),
      install("3", "_retail_", true, std::nullopt),   install("4", "OLD FOREVER", false, "1"),
      install("5", "_forever_", false, std::nullopt), install("6", "_retail_", false, std::nullopt),
      install("7", "_forever_", true, std::nullopt),  install("8", "_retail_", false, "x"),
  };
  // The expected order shows the ranking: names mentioning forever first, then installs with
  // files, then those with any version, an empty one included; ties such as 1 and 6, or 2 and 8,
  // keep input order under stable_sort.
  std::stable_sort(list.begin(), list.end(), wow::compare_installs);
  EXPECT_EQ(folders_of(list), (std::vector<std::string>{"7", "4", "5", "3", "2", "8", "1", "6"}));

  // The first entry mentioning forever wins, so b beats c even though c has files; no match or an
  // empty list gives nothing.
  auto first = wow::first_forever_install({install("a", "_retail_", true, "1"),
                                           install("b", "Forever copy", false, std::nullopt),
                                           install("c", "_forever_", true, "1")});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->folder, "b");
  EXPECT_FALSE(wow::first_forever_install({install("a", "_retail_", true, "1")}));
  EXPECT_FALSE(wow::first_forever_install({}));
}

TEST(Installs, NameHelpers) {
  struct Name {
    const char* name;
    bool forever;
  };
  const Name names[] = {
      {"_forever_", true},
      {"Forever copy", true},
      {"OLD FOREVER COPY", true},
      {"\xC3\x9C"
       "BER FOREVER",
       true},
      {"_retail_", false},
      {"F\xC3\x96REVER", false},
      {"", false},
  };
  // Matching ignores ASCII case and finds the word anywhere in the name; in the "F...REVER" case a
  // non-ASCII letter stands where the O would be, so there is no match.
  for (const auto& n : names) EXPECT_EQ(wow::mentions_forever(n.name), n.forever) << n.name;

  const std::pair<const char*, const char*> folder_names[] = {
      {"/a/_forever_", "_forever_"},
      {"/a/_forever_/", "_forever_"},
      {"/a/b/.", "b"},
      {"rel", "rel"},
      {"/", ""},
      {"", ""},
      {"/a/..", ""},
      {".", ""},
      {"/a/b\xff", "b\xEF\xBF\xBD"},
  };
  // Trailing separators and a final "." are dropped; a root, an empty path, "." and a path ending
  // in ".." give empty text, and an invalid byte comes back replaced.
  for (const auto& [path, name] : folder_names) EXPECT_EQ(wow::get_folder_name(path), name) << path;

  TempDir tmp;
  const fs::path dir = tmp.path / "dir";
  fs::create_directories(dir);
  write_file(tmp.path / "file", "x");
  fs::create_symlink(dir, tmp.path / "link");
  fs::create_symlink(tmp.path / "none", tmp.path / "dangling");
  // Links are followed: a link to a folder counts, while a dangling link or a missing path does
  // not.
  EXPECT_TRUE(wow::is_directory(dir.string()));
  EXPECT_TRUE(wow::is_directory((tmp.path / "link").string()));
  EXPECT_FALSE(wow::is_directory((tmp.path / "file").string()));
  EXPECT_FALSE(wow::is_directory((tmp.path / "dangling").string()));
  EXPECT_FALSE(wow::is_directory((tmp.path / "none").string()));

  // WTF as a plain file does not make a game folder, while an Interface folder does.
  EXPECT_FALSE(wow::is_game_folder(dir.string()));
  write_file(dir / "WTF", "a file, not a folder");
  EXPECT_FALSE(wow::is_game_folder(dir.string()));
  fs::create_directories(dir / "Interface");
  EXPECT_TRUE(wow::is_game_folder(dir.string()));
}

TEST(Installs, FindInstallsSearchesBothRootsOnce) {
  TempDir tmp;
  const fs::path first = tmp.path / "first" / "World of Warcraft";
  make_game_folder(first / "_retail_");
  const fs::path home = tmp.path / "home";
  const fs::path second = home / "Applications" / "World of Warcraft";
  make_game_folder(second / "_forever_");

  {
    ScopedEnv home_env("HOME", home.string());
    // With HOME set, the install under HOME/Applications/World of Warcraft comes back with the
    // given root's one; without HOME only the given root counts.
    EXPECT_EQ(
        folders_of(wow::detail::find_installs_from(first.string())),
        (std::vector<std::string>{(second / "_forever_").string(), (first / "_retail_").string()}));
  }
  {
    ScopedEnv home_env("HOME", std::nullopt);
    EXPECT_EQ(folders_of(wow::detail::find_installs_from(first.string())),
              std::vector{(first / "_retail_").string()});
  }
  {
    // The second root names the first one with other separators: searched once.
    ScopedEnv home_env("HOME", home.string() + "//./");
    // Both roots name the same folder, so its install appears once.
    EXPECT_EQ(folders_of(wow::detail::find_installs_from(second.string())),
              std::vector{(second / "_forever_").string()});
  }
  {
    // A first root that is missing or a plain file is not searched.
    ScopedEnv home_env("HOME", home.string());
    write_file(tmp.path / "plain", "x");
    // The plain-file root adds nothing, leaving only the HOME root's install.
    EXPECT_EQ(folders_of(wow::detail::find_installs_from((tmp.path / "plain").string())),
              std::vector{(second / "_forever_").string()});
  }
}

TEST(Installs, FindInstallsDropsCaseDuplicates) {
  TempDir tmp;
  const fs::path real = tmp.path / "Applications";
  make_game_folder(real / "World of Warcraft" / "_forever_");
  fs::create_symlink(real, tmp.path / "applications");
  ScopedEnv home_env("HOME", tmp.str());
  const auto first = tmp.path / "applications" / "World of Warcraft";
  // The link makes "applications" reach the same folder as "Applications"; the install appears
  // once, under the first root's path.
  EXPECT_EQ(folders_of(wow::detail::find_installs_from(first.string())),
            std::vector{(first / "_forever_").string()});
}

TEST(Installs, FindInstallsUsesHomeAndTheFixedRoot) {
  // An existing /Applications could add this machine's installs to the results, so the test runs
  // only where it is absent.
  if (wow::is_directory("/Applications")) GTEST_SKIP() << "this machine has /Applications";
  TempDir tmp;
  const fs::path game = make_game_folder(tmp.path / "Applications" / "World of Warcraft" / "_x_");
  {
    ScopedEnv home_env("HOME", tmp.str());
    // The install under HOME/Applications/World of Warcraft is found whatever its own folder name.
    EXPECT_EQ(folders_of(wow::find_installs_job()), std::vector{game.string()});
  }
  {
    ScopedEnv home_env("HOME", "/");
    // With HOME at "/" or unset there is nothing to find.
    EXPECT_TRUE(wow::find_installs().empty());
  }
  ScopedEnv home_env("HOME", std::nullopt);
  EXPECT_TRUE(wow::find_installs().empty());
}
