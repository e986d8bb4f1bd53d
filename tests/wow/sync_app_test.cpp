// The texts of SyncApp.lua, and the careful read and rewrite of the file.
#include "wow/sync_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "site/prices.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// ---- The texts ----------------------------------------------------------------

TEST(SyncAppText, MarkerLineWithAndWithoutUploaded) {
  // The uploaded field is written only when given, so 0 still appears while nullopt leaves the
  // field out.
  EXPECT_EQ(wow::marker_line("0.3.0", 1700000000, std::nullopt),
            "VarnokSyncApp = { version = \"0.3.0\", seen = 1700000000 }\n");
  EXPECT_EQ(wow::marker_line("0.3.0", 5, 0),
            "VarnokSyncApp = { version = \"0.3.0\", seen = 5, uploaded = 0 }\n");
}

TEST(SyncAppText, NotLinkedTextIsExact) {
  // Pinned byte for byte, newlines included, so any change in wording must also change this test.
  EXPECT_EQ(std::string(wow::kNotLinkedText),
            "-- varnok Vede (the optional Windows app) rewrites this file to tell the addon it is "
            "set up on this computer.\nVarnokSyncApp = nil\n");
  EXPECT_EQ(wow::kNotLinkedText.size(), 130u);
}

TEST(SyncAppText, ItemIds) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  // Only one optional leading '+' is accepted, then decimal digits, with leading zeros allowed. An
  // empty string, a lone or doubled '+', a minus sign, a space, a letter or anything above
  // 4294967295 gives none.
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"a", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wow::parse_item_id(c.text), c.id) << '"' << c.text << '"';
}

// Line 3 for a prices answer, through the real reader.
std::string prices_line(const std::string& answer) {
  // The test goes through site::read_prices so it sees the same Prices a real answer yields. A
  // parse failure shows up as text in the comparison.
  auto read = site::read_prices(answer);
  if (!read) return "unreadable: " + read.error();
  std::string line;
  // append_prices_line appends, so the line starts out empty.
  wow::append_prices_line(line, *read);
  return line;
}

TEST(SyncAppText, PricesLineEntries) {
  // The keys "+5" and "05" both become item 5, and both are written. Keys that parse_item_id
  // refuses are dropped, as are lists that are empty or begin with 0. At most four values per item
  // are kept, so 123 loses its fifth. Entries follow the byte order of the key texts ("+5", "05",
  // "10", "123", "202", "4294967295", "9"), not numeric order, and white space inside a list is
  // tolerated.
  EXPECT_EQ(prices_line(R"({"at":42,"house":"Argent Dawn","prices":{)"
                        R"("123":[45,67,8,9,12],"+5":[1],"05":[2,3],"10":[7],"9":[8],)"
                        R"("-1":[1],"x":[1],"":[1],"4294967296":[1],"200":[],"201":[0,5],)"
                        R"("202":[18446744073709551615],"4294967295":[ 3 ,)"
                        "\r\n\t4,5  ,  6 , 7 ,8]}}"),
            "VarnokPrices = { at = 42, house = \"Argent Dawn\", p = {[5]={1},[5]={2,3},[10]={7},"
            "[123]={45,67,8,9},[202]={18446744073709551615},[4294967295]={3,4,5,6},[9]={8},} }\n");
}

TEST(SyncAppText, PricesLineEmptyAndAbsentHouse) {
  // A missing at and a missing house become 0 and "".
  EXPECT_EQ(prices_line("{}"), "VarnokPrices = { at = 0, house = \"\", p = {} }\n");
  // A null house counts as absent, and the [] and [0] lists write no entry, leaving p empty.
  EXPECT_EQ(prices_line(R"({"house":null,"prices":{"1":[],"2":[0]}})"),
            "VarnokPrices = { at = 0, house = \"\", p = {} }\n");
}

TEST(SyncAppText, PricesLineStopsAtFifteenThousandWrittenEntries) {
  // Passed-over entries sort first and do not count.
  std::string answer = R"({"prices":{)";
  // These 100 keys begin with "0", so they sort before all the others, and their lists are empty,
  // so they are passed over without counting.
  for (int i = 0; i < 100; ++i) answer += "\"0" + std::to_string(100000 + i) + "\":[],";
  // The 15001 keys from 115000 down to 100000 sort back into ascending order, so the cap of 15000
  // keeps 100000 through 114999.
  for (int i = 15000; i >= 0; --i) answer += '"' + std::to_string(100000 + i) + "\":[1],";
  // This turns the last comma into the brace that closes prices; the outer brace is added on the
  // next line.
  answer.back() = '}';
  std::string line = prices_line(answer + '}');
  std::size_t entries = 0;
  // Every written entry ends in "},", while the closing " }" of p has no comma, so counting "},"
  // counts the entries.
  for (std::size_t at = line.find("},"); at != std::string::npos; at = line.find("},", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 15000u);
  EXPECT_NE(line.find("[114999]={1},} }\n"), std::string::npos);
  EXPECT_EQ(line.find("[115000]"), std::string::npos);
}

TEST(SyncAppText, HouseFilter) {
  // Quotes, tabs, braces, '!' and every non-ASCII byte are removed, while letters, digits, '-' and
  // spaces are kept.
  EXPECT_EQ(wow::filter_house("Ar\"gent\tD\xC3\xA9us-2 {x}!"), "ArgentDus-2 x");
  // The result is capped at 60 characters.
  EXPECT_EQ(wow::filter_house(std::string(70, 'a')), std::string(60, 'a'));
  // The limit counts kept characters, not the characters looked at.
  EXPECT_EQ(wow::filter_house("!!" + std::string(59, 'b') + "!cd"), std::string(59, 'b') + "c");
}

// ---- Replacing the file ---------------------------------------------------------

// Every name in the folder with its inode and type, links not followed.
std::map<std::string, std::pair<ino_t, mode_t>> listing(const fs::path& dir) {
  std::map<std::string, std::pair<ino_t, mode_t>> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // lstat records a link as a link rather than as its target.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    // Only the type bits are kept, so a mode change alone does not count as a difference.
    out[entry.path().filename().string()] = {st.st_ino, st.st_mode & S_IFMT};
  }
  return out;
}

// Only an existing regular file is rewritten, through its links and keeping
// its mode; where there is none, nothing is made and nothing is touched.
TEST(SyncAppFile, ReplacesOnlyAnExistingRegularFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& real)> make;  // the file SyncApp.lua names
    bool link;
    bool replaced;
  };
  auto regular = [](const fs::path& real) {
    write_file(real, "old old old");
    // A mode of 0640 lets the test confirm the rewrite keeps a mode other than the default.
    fs::permissions(real, fs::perms(0640));
  };
  auto nothing = [](const fs::path&) {};
  // ASSERT inside the lambda returns from the lambda only, but it still fails the test.
  auto fifo = [](const fs::path& real) { ASSERT_EQ(::mkfifo(real.c_str(), 0600), 0); };
  auto folder = [](const fs::path& real) { fs::create_directory(real); };
  const Case cases[] = {
      {"a file", regular, false, true},        {"a link to a file", regular, true, true},
      {"missing", nothing, false, false},      {"a dangling link", nothing, true, false},
      {"a link to a FIFO", fifo, true, false}, {"a folder", folder, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir.path / "SyncApp.lua";
    // With a link, the content lives in real.lua and SyncApp.lua is the link that points to it.
    const fs::path real = c.link ? dir.path / "real.lua" : path;
    c.make(real);
    if (c.link) fs::create_symlink(real, path);
    // For refused cases this snapshot must match exactly afterwards, which proves no file, link or
    // temporary file was made or replaced.
    const auto before = listing(dir.path);

    EXPECT_EQ(wow::replace_existing_file(path.string(), "new"), c.replaced) << c.what;
    const auto after = listing(dir.path);
    if (!c.replaced) {
      EXPECT_EQ(after, before) << c.what;
      continue;
    }
    EXPECT_EQ(read_file(real), "new") << c.what;
    // The rewritten file keeps the 0640 mode.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0640)) << c.what;
    // A link stays a link, because the new text goes to its target.
    EXPECT_EQ(fs::is_symlink(path), c.link) << c.what;
    // The same names: no temporary file stays behind.
    EXPECT_EQ(after.size(), before.size()) << c.what;
  }
}

TEST(SyncAppFile, ReadRefusesMissingAndNonUtf8) {
  TempDir dir;
  // A missing file gives none, a stray 0xFF gives none, and valid multi-byte text and the empty
  // file come back unchanged.
  EXPECT_EQ(wow::read_utf8_file((dir.path / "none").string()), std::nullopt);
  write_file(dir.path / "bad", "seen = 1 \xFF");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "bad").string()), std::nullopt);
  write_file(dir.path / "good", "seen = 1 \xC3\xA9");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "good").string()), "seen = 1 \xC3\xA9");
  write_file(dir.path / "empty", "");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "empty").string()), "");

  // A large file comes in whole; one bad byte at its very end still refuses it.
  std::string big;
  // This builds at least 700,000 bytes of entry-like text.
  for (int i = 0; big.size() < 700'000; ++i) big += "[" + std::to_string(i) + "]={1,2},";
  write_file(dir.path / "big", big + "\xC3\xA9");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "big").string()), big + "\xC3\xA9");
  // The file ends in a cut-off multi-byte sequence, so the check reaches the very last byte.
  write_file(dir.path / "big", big + "\xC3");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "big").string()), std::nullopt);

  // A file over the bound is refused: at the bound it is read.
  const std::string line = "seen = 1\n";
  // At exactly kMaxSyncAppBytes the file is still read whole.
  write_file(dir.path / "big", line + std::string(wow::kMaxSyncAppBytes - line.size(), '-'));
  EXPECT_EQ(wow::read_utf8_file((dir.path / "big").string())->size(), wow::kMaxSyncAppBytes);
  write_file(dir.path / "big", line + std::string(wow::kMaxSyncAppBytes - line.size() + 1, '-'));
  EXPECT_EQ(wow::read_utf8_file((dir.path / "big").string()), std::nullopt);
  // A sparse file whose reported size is far over the bound is refused as well.
  testing_support::write_sparse_file(dir.path / "big");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "big").string()), std::nullopt);

  // What is not a regular file is refused at once: a FIFO with no writer would
  // otherwise block the worker.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(wow::read_utf8_file((dir.path / "fifo").string()), std::nullopt);
  // The TempDir's own folder is refused too.
  EXPECT_EQ(wow::read_utf8_file(dir.str()), std::nullopt);
}

// ---- Whole texts ---------------------------------------------------------------

TEST(SyncAppText, MarkerAndPricesKeepTheOtherPart) {
  const std::string marker =
      std::string(wow::kMarkerComment) + wow::marker_line("0.3.0", 9, std::nullopt);
  const std::string old = "VarnokSyncApp = { seen = 5 }";
  const std::string table = "VarnokPrices = { at = 1, house = \"\", p = {} }\n";
  // A Prices with only at set gives a table with no entries, which is the expected replacement.
  site::Prices none;
  none.at = 2;
  std::string new_table;
  wow::append_prices_line(new_table, none);
  struct Case {
    const char* what;
    std::string text, with_marker;
    std::optional<std::string> with_prices;
  };
  // with_marker puts the marker comment and line in place of everything before the VarnokPrices
  // table, keeping the table and anything after it. with_prices keeps the text before the table,
  // with trailing blank lines cut to one newline, and replaces the table and all that follows. It
  // does so only when the text has a marker whose seen is a number; otherwise it gives none.
  const Case cases[] = {
      {"marker and table", old + "\n" + table, marker + table, old + "\n" + new_table},
      {"no table", old + "  \n\n", marker, old + "\n" + new_table},
      {"text after the table is the table's", old + "\n" + table + "tail", marker + table + "tail",
       old + "\n" + new_table},
      // Prices go only into a file the program has set up.
      {"empty", "", marker, std::nullopt},
      {"not linked", std::string(wow::kNotLinkedText), marker, std::nullopt},
      {"table without a marker", "old\n" + table, marker + table, std::nullopt},
      {"seen without a number", "VarnokSyncApp = { seen = x }\n", marker, std::nullopt},
  };
  for (const auto& c : cases) {
    // The version "0.3.0" and seen 9 are fixed, so every case expects the same marker text.
    EXPECT_EQ(wow::with_marker(c.text, "0.3.0", 9, std::nullopt), c.with_marker) << c.what;
    EXPECT_EQ(wow::with_prices(c.text, none), c.with_prices) << c.what;
  }
}

TEST(SyncAppText, MarkerNumbers) {
  const auto m = wow::read_marker("VarnokSyncApp = { version = \"1\", seen = 12, uploaded = 3 }");
  EXPECT_TRUE(m.has_seen_key);
  EXPECT_EQ(m.seen, 12u);
  EXPECT_EQ(m.uploaded, 3u);
  // The not-linked text has no seen key, so both the flag and the number are empty.
  const auto nil = wow::read_marker(std::string(wow::kNotLinkedText));
  EXPECT_FALSE(nil.has_seen_key);
  EXPECT_EQ(nil.seen, std::nullopt);
}

}  // namespace
