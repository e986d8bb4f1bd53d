// The background worker: the texts of SyncApp.lua, and ticks driven by a test
// clock against the loopback test site and the fake shell.
#include "main/worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "wow/sync_app.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// ---- The texts ----------------------------------------------------------------

TEST(SyncAppText, MarkerLineWithAndWithoutUploaded) {
  EXPECT_EQ(wow::marker_line("0.3.0", 1700000000, std::nullopt),
            "VarnokSyncApp = { version = \"0.3.0\", seen = 1700000000 }\n");
  EXPECT_EQ(wow::marker_line("0.3.0", 5, 0),
            "VarnokSyncApp = { version = \"0.3.0\", seen = 5, uploaded = 0 }\n");
}

TEST(SyncAppText, NotLinkedTextIsExact) {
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

TEST(SyncAppText, PricesLineEntries) {
  std::map<std::string, std::vector<std::uint64_t>> prices = {
      {"123", {45, 67, 8, 9, 12}},
      {"+5", {1}},
      {"05", {2, 3}},  // a second entry for id 5
      {"10", {7}},
      {"9", {8}},  // "10" sorts before "9"
      {"-1", {1}},
      {"x", {1}},
      {"", {1}},
      {"4294967296", {1}},
      {"200", {}},
      {"201", {0, 5}},
      {"202", {18446744073709551615ull}},
  };
  EXPECT_EQ(wow::prices_line(42, std::string("Argent Dawn"), prices),
            "VarnokPrices = { at = 42, house = \"Argent Dawn\", p = {[5]={1},[5]={2,3},[10]={7},"
            "[123]={45,67,8,9},[202]={18446744073709551615},[9]={8},} }\n");
}

TEST(SyncAppText, PricesLineEmptyAndAbsentHouse) {
  EXPECT_EQ(wow::prices_line(0, std::nullopt, {}),
            "VarnokPrices = { at = 0, house = \"\", p = {} }\n");
}

TEST(SyncAppText, PricesLineStopsAtFifteenThousandWrittenEntries) {
  std::map<std::string, std::vector<std::uint64_t>> prices;
  // Passed-over entries sort first and do not count.
  for (int i = 0; i < 100; ++i) prices["0" + std::to_string(100000 + i)] = {};
  for (int i = 0; i < 15001; ++i) prices[std::to_string(100000 + i)] = {1};
  std::string line = wow::prices_line(1, std::nullopt, prices);
  std::size_t entries = 0;
  for (std::size_t at = line.find("},"); at != std::string::npos; at = line.find("},", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 15000u);
  EXPECT_NE(line.find("[114999]={1},} }\n"), std::string::npos);
  EXPECT_EQ(line.find("[115000]"), std::string::npos);
}

TEST(SyncAppText, HouseFilter) {
  EXPECT_EQ(wow::filter_house("Ar\"gent\tD\xC3\xA9us-2 {x}!"), "ArgentDus-2 x");
  EXPECT_EQ(wow::filter_house(std::string(70, 'a')), std::string(60, 'a'));
  // The limit counts kept characters, not the characters looked at.
  EXPECT_EQ(wow::filter_house("!!" + std::string(59, 'b') + "!cd"), std::string(59, 'b') + "c");
}

TEST(SyncAppText, TrimEndWhiteSpace) {
  EXPECT_EQ(wow::trim_end_white_space("a \t\r\n\v\f"), "a");
  EXPECT_EQ(wow::trim_end_white_space("a\xC2\xA0\xC2\x85\xE2\x80\x80\xE2\x80\xAF\xE3\x80\x80"
                                      "\xE1\x9A\x80\xE2\x80\xA8\xE2\x81\x9F"),
            "a");
  EXPECT_EQ(wow::trim_end_white_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero width space stays
  EXPECT_EQ(wow::trim_end_white_space(" \n"), "");
  EXPECT_EQ(wow::trim_end_white_space(" x "), " x");
}

TEST(SyncAppText, Utf8Validation) {
  EXPECT_TRUE(wow::is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(wow::is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  for (const char* bad : {"\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\x80", "\xFF", "\xE2\x82"}) {
    EXPECT_FALSE(wow::is_valid_utf8(bad)) << bad;
  }
}

// ---- Replacing the file ---------------------------------------------------------

TEST(SyncAppFile, ReplaceNeverCreatesAndKeepsModeAndLink) {
  TempDir dir;
  fs::path missing = dir.path / "SyncApp.lua";
  EXPECT_FALSE(wow::replace_existing_file(missing.string(), "x"));
  EXPECT_FALSE(fs::exists(missing));

  fs::path real = dir.path / "real.lua";
  write_file(real, "old old old");
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink(real, missing);
  ASSERT_TRUE(wow::replace_existing_file(missing.string(), "new"));
  EXPECT_TRUE(fs::is_symlink(missing));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0640));
  // Only the two names are left: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(SyncAppFile, ReadRefusesMissingAndNonUtf8) {
  TempDir dir;
  EXPECT_EQ(wow::read_utf8_file((dir.path / "none").string()), std::nullopt);
  write_file(dir.path / "bad", "seen = 1 \xFF");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "bad").string()), std::nullopt);
  write_file(dir.path / "good", "seen = 1 \xC3\xA9");
  EXPECT_EQ(wow::read_utf8_file((dir.path / "good").string()), "seen = 1 \xC3\xA9");
}

}  // namespace
