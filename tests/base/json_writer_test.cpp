// The JSON string writer: the 16-byte scan must stop at exactly the first byte
// to escape wherever it falls, and what is written must read back as the text.
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

TEST(JsonWriter, ScanStopsAtTheFirstByteToEscape) {
  for (char filler : {'a', ' ', '\x7f', '\x80', '\xff'}) {
    for (std::size_t n = 0; n <= 40; ++n) {
      const std::string plain(n, filler);
      EXPECT_EQ(base::skip_json_plain(plain, 0), n);
      for (std::size_t at = 0; at < n; ++at) {
        for (char stop : {'\0', '\x1f', '"', '\\'}) {
          std::string s = plain;
          s[at] = stop;
          if (at + 1 < n) s[n - 1] = stop;  // a later stop does not hide the first
          EXPECT_EQ(base::skip_json_plain(s, 0), at) << n << " " << at << " " << int(stop);
          EXPECT_EQ(base::skip_json_plain(s, at + 1 < n ? at + 1 : n), at + 1 < n ? n - 1 : n);
        }
      }
    }
  }
}

TEST(JsonWriter, WritesTextsThatReadBackUnchanged) {
  auto written = [](const std::string& text) {
    std::string out = "x";
    base::append_json_string(out, text);
    return out.substr(1);
  };
  EXPECT_EQ(written(""), "\"\"");
  EXPECT_EQ(written("a\"b\\c\b\f\n\r\t\x01\x1f/\x7f"),
            "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\"");
  EXPECT_EQ(written("C:\\Games\\World of Warcraft\\_classic_\\WTF\\Account\\caf\xC3\xA9"),
            "\"C:\\\\Games\\\\World of Warcraft\\\\_classic_\\\\WTF\\\\Account\\\\caf\xC3\xA9\"");

  // Texts of every length around the scan's width, escapes anywhere.
  std::mt19937 random(7);
  const std::string alphabet = std::string("ab /\"\\\n\t\x01\x1f", 11) + "\xC3\xA9\xE2\x82\xAC";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 70);
    while (static_cast<int>(text.size()) < length) {
      const std::size_t k = random() % 13;
      text += k < 11 ? alphabet.substr(k, 1) : (k == 11 ? "\xC3\xA9" : "\xE2\x82\xAC");
    }
    EXPECT_EQ(nlohmann::json::parse(written(text)).get<std::string>(), text) << text;
  }
}
