/*
 * Tests wow::unpack_addon_archive on archives built in memory with libzip, written by Info-ZIP
 * through a shell script, or altered byte by byte afterwards. Each test makes a Game, whose game
 * folder lies four levels inside a temporary folder, and compares the returned Result and a
 * snapshot of the resulting tree with what is wanted. The cases cover the accepted folder layouts,
 * names that are skipped, symbolic links in the addon folder, system errors while writing, faults
 * inside single entries, and archives whose headers disagree or are cut.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include "game_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"
#include "wow/addon.h"

using testing_support::break_local_header;
using testing_support::build_zip;
using testing_support::empty_zip;
using testing_support::info_zip;
using testing_support::local_header;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::with_zip64_end;
using testing_support::write_file;
using testing_support::ZipEntry;
using namespace wow_test;

namespace {

// Every path below `root` with the contents of its files ("<dir>" for a
// folder, "<link>" for a link), links not followed; empty when there is no
// `root`.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  // The iterator uses default options, so it does not descend into linked folders; is_symlink is
  // asked first because is_directory follows the link and would report a linked folder as "<dir>".
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Keys are relative to root, such as "sub/a.lua", so snapshots taken in different temporary
    // folders compare equal.
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

struct Game {
  TempDir tmp;
  // Deep enough that a climbing name would land inside the temporary folder.
  fs::path folder = tmp.path / "a" / "b" / "c" / "_forever_";
  fs::path addon = folder / "Interface" / "AddOns" / "VarnokVivure";
  // Only the game folder is created; the addon folder is left for the unpack, or for a test's own
  // arrangement, to make.
  Game() { fs::create_directories(folder); }
  Result unpack(const std::string& archive) const {
    return outcome(wow::unpack_addon_archive(archive, folder.string()));
  }
};

}  // namespace

TEST(AddonUnpack, NestedAndVersionFolderLayouts) {
  Game g;
  const Result r = g.unpack(build_zip({
      {"VarnokVivure/VarnokVivure.toc", "## Version: 1.4.2\n"},
      {"VarnokVivure/", ""},
      {"VarnokVivure/sub/a.lua", std::string(100000, 'a'), ZIP_CM_STORE},
      {"VarnokVivure-1.4.2/VarnokVivure/top.lua", "top"},
      {"VarnokVivure/VarnokVivure/inner.lua", "inner"},
      {"./VarnokVivure//./dots.lua", "dots"},
      {"x/../VarnokVivure/back.lua", "back"},
  }));
  // Six files are counted; the "VarnokVivure/" directory entry adds no count. A version-named top
  // folder, a doubled addon folder kept as a subfolder, "." and empty segments, and a ".." before
  // the addon folder all land inside the addon folder.
  ASSERT_EQ(r, Result(std::uint64_t{6}));
  EXPECT_EQ(snapshot(g.addon), (std::map<std::string, std::string>{
                                   {"VarnokVivure.toc", "## Version: 1.4.2\n"},
                                   {"sub", "<dir>"},
                                   {"sub/a.lua", std::string(100000, 'a')},
                                   {"top.lua", "top"},
                                   {"VarnokVivure", "<dir>"},
                                   {"VarnokVivure/inner.lua", "inner"},
                                   {"dots.lua", "dots"},
                                   {"back.lua", "back"},
                               }));
}

TEST(AddonUnpack, OverwritesExistingFilesAndKeepsOthers) {
  Game g;
  // The old text is longer than "new", so the equality check below also shows the file is
  // truncated rather than partly overwritten; Old.lua shows nothing else is removed.
  write_file(g.addon / "SyncApp.lua", "VarnokVivureSync = { seen = 1700000000, long old text }");
  write_file(g.addon / "Old.lua", "old");
  ASSERT_EQ(g.unpack(build_zip({{"VarnokVivure/SyncApp.lua", "new"}})), Result(std::uint64_t{1}));
  EXPECT_EQ(read_file(g.addon / "SyncApp.lua"), "new");
  EXPECT_EQ(read_file(g.addon / "Old.lua"), "old");
}

TEST(AddonUnpack, SkippedNamesWriteNothingAnywhere) {
  Game g;
  const auto before = snapshot(g.tmp.path);
  // Refused names: absolute paths, a ".." at or after the addon folder, a colon, a top folder
  // other than exactly VarnokVivure with its case, a bare file of that name, backslash separators,
  // and directory entries alone, which do not make an addon.
  const std::vector<ZipEntry> skipped = {
      {g.tmp.str() + "/VarnokVivure/abs.lua", "x"},
      {"/VarnokVivure/abs.lua", "x"},
      {"../VarnokVivure/climb.lua", "x"},
      {"x/../../VarnokVivure/climb.lua", "x"},
      {"VarnokVivure/../../../../../climb.lua", "x"},
      {"VarnokVivure/sub/../dotdot.lua", "x"},
      {"VarnokVivure/c:colon.lua", "x"},
      {"VarnokVivure/dir:/a.lua", "x"},
      {"Other/none.lua", "x"},
      {"top/VarnokVivure", "x"},
      {"VarnokVivure", "x"},
      {"varnokvivure/case.lua", "x"},
      {"VARNOKVIVURE/case.lua", "x"},
      {"VarnokVivure\\back.lua", "x"},
      {"..\\..\\VarnokVivure\\back.lua", "x"},
      {"VarnokVivure/folder\\", ""},
      {"VarnokVivure/folder/", ""},
  };
  for (const auto& entry : skipped) {
    EXPECT_EQ(g.unpack(build_zip({entry})), Result("The download did not contain the addon."))
        << entry.name;
  }
  // All of them together, and an archive with no entries, give the same text, and the whole
  // temporary tree is as before.
  EXPECT_EQ(g.unpack(build_zip(skipped)), Result("The download did not contain the addon."));
  EXPECT_EQ(g.unpack(empty_zip()), Result("The download did not contain the addon."));
  EXPECT_EQ(snapshot(g.tmp.path), before);
}

TEST(AddonUnpack, NulInANameSkipsTheEntry) {
  Game g;
  // libzip shows a NUL in a name as a space; the name's own bytes decide.
  std::string archive = build_zip({{"VarnokVivure/aXb.lua", "nul"}, {"VarnokVivure/ok.lua", "ok"}});
  // Every copy of the name is rewritten, in the local header and in the central directory, so the
  // two headers still agree with each other.
  for (std::size_t p; (p = archive.find("aXb")) != std::string::npos;) archive[p + 1] = '\0';
  ASSERT_EQ(g.unpack(archive), Result(std::uint64_t{1}));
  EXPECT_EQ(snapshot(g.addon), (std::map<std::string, std::string>{{"ok.lua", "ok"}}));
}

// The failure says why: a link there is left alone on purpose.
TEST(AddonUnpack, LinksBelowTheAddonFolderAreNeverFollowed) {
  // Three links: a folder link, a link to an existing file and a dangling one, all pointing
  // outside the addon folder.
  Game g;
  const fs::path outside = g.tmp.path / "outside";
  write_file(outside / "target.lua", "keep");
  fs::create_directories(g.addon);
  fs::create_symlink(outside, g.addon / "linkdir");
  fs::create_symlink(outside / "target.lua", g.addon / "SyncApp.lua");
  fs::create_symlink(outside / "none.toc", g.addon / "VarnokVivure.toc");

  const std::string not_followed =
      " is a symbolic link, and links inside the addon folder are not followed";
  // A link on the way to the file fails folder creation; a link in the file's own place fails the
  // write whether or not it dangles, and the target keeps "keep".
  EXPECT_EQ(g.unpack(build_zip({{"VarnokVivure/linkdir/target.lua", "evil"}})),
            Result("Could not create the addon folder: " + (g.addon / "linkdir").string() +
                   not_followed));
  for (const char* name : {"SyncApp.lua", "VarnokVivure.toc"}) {
    EXPECT_EQ(g.unpack(build_zip({{std::string("VarnokVivure/") + name, "evil"}})),
              Result("Could not write " + (g.addon / name).string() + ": it" + not_followed));
  }
  EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"target.lua", "keep"}}));
}

// A system error reaches the user as the system's message with its number.
TEST(AddonUnpack, FolderAndFileFailures) {
  const std::string no_folder = "Could not create the addon folder: ";
  struct Case {
    const char* name;
    std::function<void(const Game&)> arrange;
    std::string entry;
    std::string text;  // after "Could not write <the file's path>: " when it starts with ":"
  };
  const Case cases[] = {
      {"a file where the game's Interface folder goes",
       [](const Game& g) { write_file(g.folder / "Interface", "a file"); }, "VarnokVivure/a.lua",
       no_folder + "Not a directory (os error 20)"},
      {"a file where a folder below the addon's goes",
       [](const Game& g) { write_file(g.addon / "sub", "a file"); }, "VarnokVivure/sub/a.lua",
       no_folder + "Not a directory (os error 20)"},
      {"a folder where the file goes",
       [](const Game& g) { fs::create_directories(g.addon / "a.lua"); }, "VarnokVivure/a.lua",
       ": Is a directory (os error 21)"},
      {"a pipe without a reader where the file goes",
       [](const Game& g) {
         fs::create_directories(g.addon);
         // An ASSERT inside the lambda returns only from the lambda; the case loop then goes on.
         ASSERT_EQ(::mkfifo((g.addon / "a.lua").c_str(), 0600), 0);
       },
       "VarnokVivure/a.lua", ": No such device or address (os error 6)"},
  };
  for (const Case& c : cases) {
    Game g;
    c.arrange(g);
    // A text starting with ":" completes "Could not write <path>"; the others are whole texts.
    const std::string text = c.text.starts_with(':')
                                 ? "Could not write " + (g.addon / "a.lua").string() + c.text
                                 : c.text;
    EXPECT_EQ(g.unpack(build_zip({{c.entry, "a"}})), Result(text)) << c.name;
  }
}

// Runs in a child process, where files may not grow past 1,000 bytes.
void unpack_past_file_size_limit(const Game& g) {
  // Soft and hard limit are both 1,000 bytes, so the child cannot raise it and the 100,000-byte
  // file must fail part way.
  rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Ignoring SIGXFSZ keeps the oversized write from ending the child by signal, so the unpack sees
  // a failed write and reports it.
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  const Result r = g.unpack(build_zip({{"VarnokVivure/a.lua", std::string(100'000, 'a')}}));
  const bool as_expected = r == Result("File too large (os error 27)");
  // Prints the text it got, so a failing run shows why.
  if (!as_expected) std::fprintf(stderr, "%s\n", std::get<std::string>(r).c_str());
  // _Exit skips the test framework's teardown and static destructors in the child; the exit code
  // alone carries the outcome.
  std::_Exit(as_expected ? 0 : 1);
}

TEST(AddonUnpack, WriteFailureIsTheSystemsDescription) {
  // The "fast" style forks without re-running the binary, so the child starts from this process's
  // state.
  GTEST_FLAG_SET(death_test_style, "fast");
  Game g;
  // The size limit and signal setting exist only in the forked child; the test process keeps its
  // normal limits.
  EXPECT_EXIT(unpack_past_file_size_limit(g), testing::ExitedWithCode(0), "");
}

TEST(AddonUnpack, EntryFaultsStopTheJobAndKeepEarlierFiles) {
  const std::string password = "unsupported Zip archive: Password required to decrypt file";
  const std::string method = "unsupported Zip archive: Compression method not supported";
  {
    // Being under a skipped folder does not spare the encrypted entry; a.lua before it is kept,
    // and b.lua after it is never written.
    Game g;  // an encrypted entry fails even where it would be skipped
    EXPECT_EQ(g.unpack(build_zip({{"VarnokVivure/a.lua", "a"},
                                  {"Other/secret.lua", "s", ZIP_CM_DEFLATE, true},
                                  {"VarnokVivure/b.lua", "b"}})),
              Result(password));
    EXPECT_EQ(snapshot(g.addon), (std::map<std::string, std::string>{{"a.lua", "a"}}));
  }
  {
    Game g;
    EXPECT_EQ(g.unpack(build_zip({{"VarnokVivure/a.lua", "a"},
                                  {"VarnokVivure/b.lua", "bbbbbbbbbbbbbbbbbbbb", ZIP_CM_BZIP2}})),
              Result(method));
    EXPECT_EQ(snapshot(g.addon), (std::map<std::string, std::string>{{"a.lua", "a"}}));
  }
  {
    Game g;  // a method this libzip cannot decode
    std::string archive = build_zip({{"VarnokVivure/a.lua", "a", ZIP_CM_STORE}});
    // The method is two little-endian bytes at offset 8 of the local header and 10 of the central
    // header; STORE leaves the high byte zero, so writing 14 into both low bytes gives method 14
    // with the headers still agreeing.
    archive[archive.find("PK\x03\x04") + 8] = 14;
    archive[archive.find("PK\x01\x02") + 10] = 14;
    EXPECT_EQ(g.unpack(archive), Result(method));
  }
  {
    Game g;
    const std::string archive = build_zip({{"VarnokVivure/a.lua", "aaaa", ZIP_CM_STORE},
                                           {"VarnokVivure/b.lua", "bbbb", ZIP_CM_STORE},
                                           {"VarnokVivure/c.lua", "cccc", ZIP_CM_STORE}});
    // Index 1 counts from 0, so b.lua's header is damaged: a.lua is written before the job stops
    // and c.lua is not.
    EXPECT_EQ(g.unpack(break_local_header(archive, 1)),
              Result("invalid Zip archive: Invalid local file header"));
    EXPECT_EQ(snapshot(g.addon), (std::map<std::string, std::string>{{"a.lua", "aaaa"}}));
  }
  {
    Game g;  // the checksum fault shows once the whole entry was copied
    std::string archive = build_zip({{"VarnokVivure/a.lua", "good", ZIP_CM_STORE},
                                     {"VarnokVivure/b.lua", "wrong contents", ZIP_CM_STORE},
                                     {"VarnokVivure/c.lua", "later", ZIP_CM_STORE}});
    // Only the stored bytes change, not the recorded checksum; b.lua is written in full with the
    // changed text before the mismatch is reported, and c.lua is never reached.
    archive[archive.find("wrong")] = 'W';
    EXPECT_EQ(g.unpack(archive), Result("Invalid checksum"));
    EXPECT_EQ(snapshot(g.addon),
              (std::map<std::string, std::string>{{"a.lua", "good"}, {"b.lua", "Wrong contents"}}));
  }
}

// The addon as its developer's folder holds it: a subfolder, a file long
// enough for several deflate blocks, an empty file.
const std::vector<std::pair<std::string, std::string>>& addon_files() {
  // Built once on first call; lines are appended until the text reaches 200,000 bytes, and i *
  // 7919 makes each line differ.
  static const auto files = [] {
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "local v" + std::to_string(i * 7919) + "\n";
    return std::vector<std::pair<std::string, std::string>>{
        {"VarnokVivure/VarnokVivure.toc", "## Version: 1.4.2\n"},
        {"VarnokVivure/sub/a.lua", big},
        {"VarnokVivure/empty.lua", ""},
    };
  }();
  return files;
}

TEST(AddonUnpack, ArchivesThatInfoZipWrites) {
  std::map<std::string, std::string> expected = {{"sub", "<dir>"}};
  for (const auto& [name, contents] : addon_files()) {
    // Strips the 13-character "VarnokVivure/" prefix so keys match snapshot's paths; "sub" is
    // added by hand because the tree lists the folder too.
    expected[name.substr(std::string("VarnokVivure/").size())] = contents;
  }
  const struct {
    const char* what;
    const char* script;
  } cases[] = {
      {"to a file", "zip -qr out.zip VarnokVivure"},
      {"as a stream", "zip -qr - VarnokVivure | cat > out.zip"},
      {"as a stream, stored", "zip -qr -0 - VarnokVivure | cat > out.zip"},
      {"with zip64 fields", "zip -qr -fz out.zip VarnokVivure"},
      {"with data descriptors", "zip -qr -fd out.zip VarnokVivure"},
  };
  for (const auto& c : cases) {
    Game g;
    // Each way of writing must give three counted files, the empty one included, and the same
    // tree.
    EXPECT_EQ(g.unpack(info_zip(addon_files(), c.script)), Result(std::uint64_t{3})) << c.what;
    EXPECT_EQ(snapshot(g.addon), expected) << c.what;
  }
}

TEST(AddonUnpack, RepeatedNamesUnpackInDirectoryOrder) {
  Game g;
  // zipnote renames b.lua to a.lua in both headers: two entries a.lua.
  const std::string archive =
      info_zip({{"VarnokVivure/a.lua", "first"},
                {"VarnokVivure/b.lua", "second"},
                {"VarnokVivure/c.lua", "other"}},
               "zip -q out.zip VarnokVivure/a.lua VarnokVivure/c.lua VarnokVivure/b.lua && "
               "printf '@ VarnokVivure/b.lua\\n@=VarnokVivure/a.lua\\n' | zipnote -w out.zip");
  // Directory order is a.lua, c.lua, b.lua; after the rename it reads a.lua "first", c.lua, a.lua
  // "second". All three are counted and the later a.lua replaces the earlier.
  EXPECT_EQ(g.unpack(archive), Result(std::uint64_t{3}));
  EXPECT_EQ(snapshot(g.addon),
            (std::map<std::string, std::string>{{"a.lua", "second"}, {"c.lua", "other"}}));
}

TEST(AddonUnpack, BrokenArchivesAreRefused) {
  const std::string not_zip = "The download was not a valid zip: invalid Zip archive: ";
  const Result inconsistent(not_zip + "Zip archive inconsistent");
  const Result bad_local("invalid Zip archive: Invalid local file header");
  const std::string a = "VarnokVivure/a.lua", b = "VarnokVivure/b.lua";
  // Both archives hold the same two stored entries: plain from libzip, streamed from Info-ZIP
  // writing to a pipe.
  const std::string plain =
      build_zip({{a, "first file", ZIP_CM_STORE}, {b, "second file", ZIP_CM_STORE}});
  const std::string streamed = info_zip({{a, "first file"}, {b, "second file"}},
                                        "zip -q -0 - " + a + " " + b + " | cat > out.zip");
  // The stream's local headers announce a data descriptor, yet hold the sizes
  // beside a zero checksum.
  const std::size_t local_b = local_header(streamed, b);
  // Bit 3 of the general-purpose flags, at offset 6 of the local header, marks a data descriptor.
  ASSERT_EQ(streamed[local_b + 6] & 8, 8);
  // The 12 bytes from offset 14 are checksum, compressed size and uncompressed size: zero, then 11
  // twice, the length of "second file".
  ASSERT_EQ(streamed.substr(local_b + 14, 12), std::string("\0\0\0\0\x0b\0\0\0\x0b\0\0\0", 12));
  // Takes the archive by value so each case edits its own copy; at() throws on an offset past the
  // end.
  auto edit = [](std::string archive, std::size_t pos, char byte) {
    archive.at(pos) = byte;
    return archive;
  };
  using Files = std::map<std::string, std::string>;
  // Edits use local header offsets 8 (method), 14 (checksum), 22 (uncompressed size), 28 (extra
  // length) and 30 (name), and central offset 42 (local header position). Every inconsistent case
  // writes nothing, and a differing first header outranks a broken second signature, while a bad
  // signature or checksum met in a streamed archive leaves earlier files behind.
  const struct {
    const char* what;
    std::string archive;
    Result result;
    Files written;
  } cases[] = {
      {"an empty body", "", Result(not_zip + "Not a zip archive"), {}},
      {"a page", "<html>Not here</html>", Result(not_zip + "Not a zip archive"), {}},
      {"its end cut off",
       plain.substr(0, plain.size() - 10),
       Result(not_zip + "Not a zip archive"),
       {}},
      {"a local name that differs",
       edit(plain, local_header(plain, b) + 30, 'v'),
       inconsistent,
       {}},
      {"a local name that differs, streamed",
       edit(streamed, local_header(streamed, b) + 30, 'v'),
       inconsistent,
       {}},
      {"a local method that differs",
       edit(plain, local_header(plain, b) + 8, ZIP_CM_DEFLATE),
       inconsistent,
       {}},
      {"a local checksum that differs",
       edit(plain, local_header(plain, b) + 14, 'x'),
       inconsistent,
       {}},
      {"a local size that differs", edit(plain, local_header(plain, b) + 22, 12), inconsistent, {}},
      {"an entry that runs into the directory",
       edit(plain, local_header(plain, b) + 28, 64),
       inconsistent,
       {}},
      {"a differing header before a broken signature",
       break_local_header(edit(plain, local_header(plain, a) + 30, 'v'), 1),
       inconsistent,
       {}},
      {"a local header offset into nowhere",
       edit(plain, plain.find("PK\x01\x02") + 42, 0x7F),
       bad_local,
       {}},
      {"a broken signature, streamed",
       break_local_header(streamed, 1),
       bad_local,
       {{"a.lua", "first file"}}},
      {"a wrong checksum, streamed",
       edit(streamed, streamed.find("second file"), 'S'),
       Result("Invalid checksum"),
       {{"a.lua", "first file"}, {"b.lua", "Second file"}}},
  };
  // A fresh Game per case keeps files written by one case out of the next snapshot.
  for (const auto& c : cases) {
    Game g;
    EXPECT_EQ(g.unpack(c.archive), c.result) << c.what;
    EXPECT_EQ(snapshot(g.addon), c.written) << c.what;
  }
}

TEST(AddonUnpack, Zip64EndRecordIsRead) {
  Game g;
  const std::string archive =
      with_zip64_end(build_zip({{"VarnokVivure/a.lua", "a"}, {"VarnokVivure/b.lua", "b"}}));
  // The classic end fields are saturated, so the two entries are reachable only through the zip64
  // record; breaking the second local header then yields the local header error, showing the
  // entries were reached.
  EXPECT_EQ(g.unpack(archive), Result(std::uint64_t{2}));
  EXPECT_EQ(g.unpack(break_local_header(archive, 1)),
            Result("invalid Zip archive: Invalid local file header"));
}
