#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "build_config.h"
#include "site/http.h"
#include "support/scoped_env.h"

namespace {

using testing_support::ScopedEnv;

// One VARNOK_SITE setting and the base it must give.
struct BaseCase {
  std::optional<std::string> value;  // nullopt: VARNOK_SITE unset
  std::optional<std::string> base;   // nullopt: the built-in address
};

TEST(SiteBase, FollowsVarnokSite) {
  const std::string many = "http://127.0.0.1:123456789012345678901234567890";
  const BaseCase cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"HTTPS://example.org", std::nullopt},
      {"Https://example.org", std::nullopt},
      {"http://127.0.0.2", std::nullopt},
      {"http://example.org", std::nullopt},
      {"http://localhost.example.org", std::nullopt},
      {"http://127.0.0.1.example.org", std::nullopt},
      {"http://127.0.0.1@example.org", std::nullopt},
      {"https://example.org/\xff", std::nullopt},          // not valid Unicode
      {"https://example.org/\xed\xa0\x80", std::nullopt},  // a surrogate
      {"https://example.org", "https://example.org"},
      {"https://example.org///", "https://example.org"},
      {"https://example.org/base/", "https://example.org/base"},
      {"https://", "https:"},
      {" https://example.org", std::nullopt},
      {"https://exa mple.org ", "https://exa mple.org "},  // nothing trimmed
      {"https://example.org/\xc3\xa9", "https://example.org/\xc3\xa9"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://127.0.0.1:80", "http://127.0.0.1:80"},
      {"http://127.0.0.1:80/", "http://127.0.0.1:80"},
      {"http://127.0.0.1:80//", "http://127.0.0.1:80"},
      {"http://127.0.0.1:", "http://127.0.0.1:"},
      {"http://127.0.0.1:/", "http://127.0.0.1:"},
      {"http://localhost", "http://localhost"},
      {"http://localhost/", "http://localhost"},
      {"http://localhost:8080//", "http://localhost:8080"},
      {"http://localhost:", "http://localhost:"},
      {"http://127.0.0.1//", std::nullopt},
      {"http://127.0.0.1:80/a", std::nullopt},
      {"http://127.0.0.1:8a", std::nullopt},
      {"http://127.0.0.1a", std::nullopt},
      {"http://localhost//", std::nullopt},
      {"http://localhost:80/x", std::nullopt},
      {"http://localhostx", std::nullopt},
      {"HTTP://127.0.0.1", std::nullopt},
      {"http://127.0.0.1: 80", std::nullopt},
      {many, many},
  };
  for (const auto& c : cases) {
    // Each case's value is restored when env leaves scope, so cases cannot leak into each other.
    ScopedEnv env("VARNOK_SITE", c.value);
    EXPECT_EQ(site::site_base(), c.base.value_or(build::kSiteUrl))
        << "VARNOK_SITE=" << c.value.value_or("(unset)");
  }
}

TEST(SiteBase, ReadsTheEnvironmentAtEveryCall) {
  {
    // Two values in turn, each seen at once: site_base does not keep what it read the first time.
    ScopedEnv env("VARNOK_SITE", "http://localhost:1");
    EXPECT_EQ(site::site_base(), "http://localhost:1");
  }
  ScopedEnv env("VARNOK_SITE", "http://localhost:2");
  EXPECT_EQ(site::site_base(), "http://localhost:2");
}

TEST(SiteBase, BuiltInAddressIsHttpsAndHostOnly) {
  std::string builtin = build::kSiteUrl;
  EXPECT_TRUE(builtin.starts_with("https://"));
  EXPECT_EQ(builtin.find('/', 8), std::string::npos);
  EXPECT_EQ(builtin.find(':', 8), std::string::npos);
  EXPECT_EQ(site::display_name(), build::kSiteName);
}

}  // namespace
