/*
 * Exercises addon download and version lookup against a local TestSite, whose base URL is put in
 * VARNOK_SITE so the code under test talks to it. SiteAndGame bundles the site, that variable and
 * a temporary game folder, and download() folds the answer into a comparable Result through
 * outcome(). The tests check the unpacked files and the request sent, the download size limit, the
 * texts for failed or broken replies and an unreachable site, and how the version text is trimmed
 * or refused.
 */
#include "wow/addon.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "game_fixture.h"
#include "site/endpoints.h"
#include "site/http.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "support/zip_fixture.h"

using testing_support::build_zip;
using testing_support::read_file;
using testing_support::Reply;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TestSite;
using namespace wow_test;

namespace {

const std::string kZipPath = "/static/downloads/VarnokVivure.zip";
const std::string kVersionPath = "/static/downloads/version.txt";

// The status defaults to 200, so most answers read as plain successes.
Reply reply(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The entry is stored, not deflated, so the archive grows byte for byte with data_size;
// archive_of_size relies on this.
std::string big_entry_archive(std::size_t data_size) {
  return build_zip({{"VarnokVivure/big.lua", std::string(data_size, 'x'), ZIP_CM_STORE}});
}

// A stored archive of exactly `size` bytes with one entry, VarnokVivure/big.lua.
std::string archive_of_size(std::size_t size) {
  // The empty-entry archive gives the fixed overhead; if it were 150 bytes, a wanted size of 1,000
  // asks for 850 data bytes, and the check below throws if the growth is not exact.
  const std::size_t overhead = big_entry_archive(0).size();
  std::string archive = big_entry_archive(size - overhead);
  if (archive.size() != size) throw std::runtime_error("archive size is off");
  return archive;
}

// Member order matters: site must exist before env reads its base(), and tmp before addon is
// derived from it; destruction runs in reverse, so the variable is restored before the site goes
// away.
struct SiteAndGame {
  TestSite site;
  ScopedEnv env{"VARNOK_SITE", site.base()};
  TempDir tmp;
  fs::path addon = tmp.path / "Interface" / "AddOns" / "VarnokVivure";
  Result download() const { return outcome(wow::download_and_unpack_addon(tmp.str())); }
};

}  // namespace

TEST(AddonDownload, UnpacksTheServedArchive) {
  SiteAndGame s;
  s.site.answer(kZipPath, reply(build_zip({{"VarnokVivure/VarnokVivure.toc", "## Version: 2\n"},
                                           {"VarnokVivure/", ""},
                                           {"VarnokVivure/sub/a.lua", "a"}})));
  EXPECT_EQ(s.download(), Result(std::uint64_t{2}));
  EXPECT_EQ(read_file(s.addon / "VarnokVivure.toc"), "## Version: 2\n");
  EXPECT_EQ(read_file(s.addon / "sub" / "a.lua"), "a");
  const auto seen = s.site.requests_to(kZipPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
}

TEST(AddonDownload, ReadsAtMostFiveMillionBytes) {
  SiteAndGame s;
  const std::string exact = archive_of_size(site::kAddonDownloadLimit);
  s.site.answer(kZipPath, reply(exact));
  EXPECT_EQ(s.download(), Result(std::uint64_t{1}));
  // The one file holds every byte beyond the overhead, so nothing was cut at exactly the limit.
  EXPECT_EQ(fs::file_size(s.addon / "big.lua"), exact.size() - big_entry_archive(0).size());

  // What follows the limit is dropped without a word.
  s.site.answer(kZipPath, reply(exact + std::string(1000, 'j')));
  // The 1,000 extra bytes lie past the limit, so what is read still ends on the archive's own end
  // record.
  EXPECT_EQ(s.download(), Result(std::uint64_t{1}));

  // An archive whose directory lies past the limit cannot be read.
  s.site.answer(kZipPath, reply(archive_of_size(site::kAddonDownloadLimit + 100)));
  EXPECT_EQ(s.download(),
            Result("The download was not a valid zip: invalid Zip archive: Not a zip archive"));
}

TEST(AddonDownload, FailedRequestsGiveTheirTexts) {
  SiteAndGame s;
  // No answer is registered, so the site replies 404; below, a 503 carrying a JSON "error" field
  // shows that field as the whole message.
  EXPECT_EQ(s.download(), Result(site::display_name() + " answered with error 404."));
  s.site.answer(kZipPath, reply(R"({"error":"Downloads are paused."})", 503));
  EXPECT_EQ(s.download(), Result("Downloads are paused."));

  Reply cut = reply(build_zip({{"VarnokVivure/a.lua", std::string(5000, 'a')}}));
  cut.cut_after = 10;
  s.site.answer(kZipPath, cut);
  // The body is broken off after cut_after; only a failure whose text is not the bad-zip one is
  // required.
  const Result broken = s.download();
  ASSERT_TRUE(std::holds_alternative<std::string>(broken));
  EXPECT_FALSE(std::get<std::string>(broken).starts_with("The download was not a valid zip"))
      << "a body broken off is a read error, not a bad archive";

  s.site.answer(kZipPath, reply("<html>maintenance</html>"));
  EXPECT_EQ(s.download(),
            Result("The download was not a valid zip: invalid Zip archive: Not a zip archive"));
  EXPECT_FALSE(fs::exists(s.tmp.path / "Interface"));

  // Points the site at a local port from dead_port(), which should give the connection text.
  ScopedEnv dead("VARNOK_SITE", "http://127.0.0.1:" + std::to_string(testing_support::dead_port()));
  EXPECT_EQ(s.download(), Result("Could not reach " + site::display_name() +
                                 ". Check your internet connection."));
}

TEST(MisbehavingSite, AddonDownloadBrokenOffWritesNothing) {
  TestSite site;
  ScopedEnv env("VARNOK_SITE", site.base());
  TempDir game;
  // The body breaks off after 1,000 of its 4,096 bytes; the job fails with some text and the game
  // folder stays empty.
  testing_support::Reply cut = testing_support::json_reply(200, std::string(4096, 'P'));
  cut.cut_after = 1000;
  site.answer("/static/downloads/VarnokVivure.zip", cut);

  auto result = wow::download_and_unpack_addon(game.str());
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(std::filesystem::is_empty(game.path));

  // Garbage instead of HTTP is a failed request like any other.
  testing_support::RawServer raw("garbage\r\n\r\n");
  ScopedEnv raw_env("VARNOK_SITE", raw.base());
  EXPECT_EQ(wow::download_and_unpack_addon(game.str()).error(),
            "Could not reach " + site::display_name() + ". Check your internet connection.");
  EXPECT_EQ(wow::fetch_latest_addon_version(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(game.path));
}

TEST(AddonVersion, LatestVersionFromTheSite) {
  TestSite site;
  ScopedEnv env("VARNOK_SITE", site.base());
  struct Case {
    std::string body;
    std::optional<std::string> want;
  };
  // Bodies are trimmed; empty or blank text gives nothing, 19 digits pass while 20 are refused,
  // other bytes are kept, and an invalid byte comes back replaced.
  const Case cases[] = {
      {"1.4.2\n", "1.4.2"},
      {"\xEF\xBB\xBF"
       "1.0",
       "\xEF\xBB\xBF"
       "1.0"},  // no validation beyond the trim
      {" \t\r\n\xE3\x80\x80", std::nullopt},
      {"", std::nullopt},
      {std::string(19, '9') + "\n", std::string(19, '9')},
      {"  " + std::string(20, '9') + "  ", std::nullopt},
      {"1.\xff", "1.\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    site.answer(kVersionPath, reply(c.body));
    EXPECT_EQ(wow::fetch_latest_addon_version(), c.want) << c.body;
  }
  EXPECT_EQ(site.requests_to(kVersionPath).back().method, "GET");

  // A 404 gives nothing even when its body is a valid version.
  site.answer(kVersionPath, reply("1.4.2", 404));
  EXPECT_EQ(wow::fetch_latest_addon_version(), std::nullopt);
  ScopedEnv dead("VARNOK_SITE", "http://127.0.0.1:" + std::to_string(testing_support::dead_port()));
  EXPECT_EQ(wow::fetch_latest_addon_version(), std::nullopt);
}
