// Texts of SyncApp.lua and the careful read and rewrite of that file.
#include "wow/sync_app.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/files.h"
#include "base/utf8.h"
#include "wow/saved_files.h"
#include "wow/text.h"

namespace wow {

namespace {

void append_number(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;  // 24 characters always hold a 64-bit number
  out.append(buf.data(), end);
}

bool is_house_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ' ';
}

}  // namespace

std::string marker_line(std::string_view version, std::uint64_t seen,
                        std::optional<std::uint64_t> uploaded) {
  std::string line = "VarnokSyncApp = { version = \"";
  line += version;
  line += "\", seen = ";
  append_number(line, seen);
  if (uploaded) {
    line += ", uploaded = ";
    append_number(line, *uploaded);
  }
  line += " }\n";
  return line;
}

std::optional<std::uint32_t> parse_item_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string filter_house(std::string_view house) {
  std::string kept;
  for (char c : house) {
    if (kept.size() == kMaxHouseChars) break;
    if (is_house_char(c)) kept += c;
  }
  return kept;
}

void append_prices_line(std::string& out, const site::Prices& prices) {
  constexpr std::string_view kStart = "VarnokPrices = { at = ";
  constexpr std::string_view kHouse = ", house = \"";
  constexpr std::string_view kEntries = "\", p = {";
  constexpr std::string_view kEnd = "} }\n";
  const std::string house = filter_house(prices.house.value_or(""));
  // One buffer, sized for the longest line these items can make: an entry is
  // at most "[" + 10 digits + "]={" + its head as received + "},".
  std::size_t longest =
      kStart.size() + 20 + kHouse.size() + house.size() + kEntries.size() + kEnd.size();
  for (const site::PriceItem& item : prices.items) longest += 16 + item.head_size;
  const std::size_t start = out.size();
  out.resize(start + longest);
  char* w = out.data() + start;
  auto put = [&w](std::string_view s) {
    std::memcpy(w, s.data(), s.size());
    w += s.size();
  };
  put(kStart);
  w = std::to_chars(w, w + 20, prices.at).ptr;
  put(kHouse);
  put(house);
  put(kEntries);
  std::size_t written = 0;
  for (const site::PriceItem& item : prices.items) {
    if (written == kMaxPriceEntries) break;
    auto id = parse_item_id(prices.id(item));
    // A list's text starts with its first number's digits; "0" is the only one
    // that starts with 0.
    if (!id || item.count == 0 || prices.text[item.list] == '0') continue;
    *w++ = '[';
    w = std::to_chars(w, w + 10, *id).ptr;
    put("]={");
    // The numbers are copied as received: a JSON unsigned integer is written
    // in canonical decimal, so only white space between them has to go.
    const std::string_view head = prices.list(item).substr(0, item.head_size);
    if (!item.spaced) {
      put(head);
    } else {
      for (char c : head)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') *w++ = c;
    }
    put("},");
    ++written;
  }
  put(kEnd);
  out.resize(static_cast<std::size_t>(w - out.data()));
}

Marker read_marker(const std::string& text) {
  Marker marker;
  marker.has_seen_key = text.find(kSeenKey) != std::string::npos;
  marker.seen = parse_number_after(text, std::string(kSeenKey));
  marker.uploaded = parse_number_after(text, std::string(kUploadedKey));
  return marker;
}

std::string with_marker(std::string_view text, std::string_view version, std::uint64_t seen,
                        std::optional<std::uint64_t> uploaded) {
  std::string out(kMarkerComment);
  out += marker_line(version, seen, uploaded);
  if (auto at = text.find(kPricesKey); at != std::string_view::npos) out.append(text.substr(at));
  return out;
}

std::optional<std::string> with_prices(const std::string& text, const site::Prices& prices) {
  if (!read_marker(text).seen) return std::nullopt;
  std::string out(
      base::trim_white_space_end(std::string_view(text).substr(0, text.find(kPricesKey))));
  out += '\n';
  append_prices_line(out, prices);
  return out;
}

std::optional<std::string> read_utf8_file(const std::string& path) {
  auto text = base::read_whole_file(path, kMaxSyncAppBytes);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool replace_existing_file(const std::string& path, std::string_view contents) {
  // The addon brings the file: where it is missing (a dangling link included)
  // it is not made.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return base::replace_file(path, contents).ok();
}

}  // namespace wow
