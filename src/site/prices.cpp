#include "site/prices.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace site {

namespace {

constexpr std::size_t kPadding = 8;
constexpr std::string_view kUnsignedMax = "18446744073709551615";  // 2^64 - 1

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first eight bytes of a text, big-endian: comparing these orders texts as
// their bytes do, except among texts that share them.
std::uint64_t order_prefix(std::string_view text) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  return key;
}

// Reads the prices answer in one pass over the body, which kPadding NUL bytes
// follow. A NUL stops every scan: it is never valid JSON, so meeting one, at
// the end or inside, fails the reading wherever it stands, and no scan needs a
// bounds check of its own. The padding lets digits be looked at eight at a time.
class Reader {
 public:
  Reader(const char* body, std::size_t size) : begin_(body), p_(body), end_(body + size) {}

  std::string failure;
  std::optional<std::string> house;
  std::uint64_t at = 0;
  std::vector<PriceItem> items;
  std::vector<std::uint64_t> prefixes;  // of each item's id, for the sort
  std::string decoded_ids;              // goes after the body in Prices::text

  // Room for the items an answer of this size likely holds, so that the
  // record is not grown and copied a dozen times; an answer of shorter items
  // grows it from there.
  void reserve_items(std::size_t body_size) {
    constexpr std::size_t kTypicalItemBytes = 32;  // "123456":[ and a few prices
    items.reserve(body_size / kTypicalItemBytes);
    prefixes.reserve(body_size / kTypicalItemBytes);
  }

  bool read() {
    skip_space();
    if (*p_ != '{') return fail("not an object");
    if (!empty_container('}')) {
      bool seen_house = false, seen_at = false, seen_prices = false;
      for (bool more = true; more;) {
        std::string_view name;
        if (!member_name(&name_scratch_, name)) return false;
        bool ok;
        if (lone_surrogate_) {
          ok = skip_value();  // a name that is no text names no member of ours
        } else if (name == "house") {
          ok = !std::exchange(seen_house, true) && read_house();
        } else if (name == "at") {
          ok = !std::exchange(seen_at, true) && read_at();
        } else if (name == "prices") {
          ok = !std::exchange(seen_prices, true) && read_price_map();
        } else {
          ok = skip_value();
        }
        if (!ok) return fail("member \"" + std::string(name) + "\" given twice or unreadable");
        if (!after_member(more)) return false;
      }
    }
    skip_space();
    if (p_ != end_) return fail("something after the value");
    return true;
  }

 private:
  enum class Number { bad, natural, other };

  bool fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    return false;
  }

  void skip_space() {
    while (is_space(*p_)) ++p_;
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8_sequence() {
    auto b = [&](int i) { return static_cast<unsigned char>(p_[i]); };
    auto tail = [&](int i) { return (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) {
      if (!tail(1)) return false;
      p_ += 2;
      return true;
    }
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xE0 && c <= 0xEF) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (b(1) < lo || b(1) > hi || !tail(2)) return false;
      p_ += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      if (b(1) < lo || b(1) > hi || !tail(2) || !tail(3)) return false;
      p_ += 4;
      return true;
    }
    return false;
  }

  bool hex4(const char* at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = base::hex_value(at[i]);  // stops at the NUL before reading past it
      if (v < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // The escape at p_, appended to `out` when there is one.
  bool escape(std::string* out) {
    char c;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
        c = p_[1];
        break;
      case 'b':
        c = '\b';
        break;
      case 'f':
        c = '\f';
        break;
      case 'n':
        c = '\n';
        break;
      case 'r':
        c = '\r';
        break;
      case 't':
        c = '\t';
        break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(p_ + 2, cp)) return fail("bad \\u escape");
        p_ += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && p_[0] == '\\' && p_[1] == 'u') {
          std::uint32_t low;
          if (!hex4(p_ + 2, low)) return fail("bad \\u escape");
          if (low >= 0xDC00 && low <= 0xDFFF) {
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }  // otherwise the next escape stands on its own
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          // Well-formed JSON that decodes to no text: refused only where the
          // string is used, never in a value or a name that is skipped.
          lone_surrogate_ = true;
          return true;
        }
        if (out) base::append_utf8(*out, cp);
        return true;
      }
      default:
        return fail("bad escape");
    }
    p_ += 2;
    if (out) *out += c;
    return true;
  }

  // The string at p_ (at its opening quote). `text` is a slice of the body, or
  // of `decoded` when the string holds escapes; with no `decoded` the string is
  // only checked. Afterwards lone_surrogate_ tells whether an escape decoded to
  // no Unicode text, which leaves `text` unusable.
  bool string(std::string* decoded, std::string_view& text) {
    lone_surrogate_ = false;
    const char* start = ++p_;
    for (;;) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        text = {start, static_cast<std::size_t>(p_ - start)};
        ++p_;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return fail("control character or end in a string");
      if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return fail("invalid UTF-8 in a string");
      }
    }
    if (decoded) decoded->assign(start, p_);
    for (;;) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        if (decoded) text = *decoded;
        return true;
      }
      if (c == '\\') {
        if (!escape(decoded)) return false;
      } else if (c < 0x20) {
        return fail("control character or end in a string");
      } else {
        const char* s = p_;
        if (c < 0x80) {
          ++p_;
        } else if (!utf8_sequence()) {
          return fail("invalid UTF-8 in a string");
        }
        if (decoded) decoded->append(s, p_);
      }
    }
  }

  // Past the digits at p_, eight bytes at a time.
  void skip_digits() {
    for (;;) {
      std::uint64_t v;
      std::memcpy(&v, p_, sizeof v);
      // A byte is a digit when its high nibble is 3, before and after adding 6.
      constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0, kThrees = 0x3030303030303030;
      const std::uint64_t other =
          ((v & kHigh) ^ kThrees) | (((v + 0x0606060606060606) & kHigh) ^ kThrees);
      if (other != 0) {
        p_ += std::countr_zero(other) / 8;  // the carries of later bytes do not matter
        return;
      }
      p_ += 8;
    }
  }

  // A JSON number at p_: `natural` when it is an integer without sign,
  // fraction or exponent below 2^64.
  Number number() {
    const char* start = p_;
    bool plain = true;
    if (*p_ == '-') {
      plain = false;
      ++p_;
    }
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      skip_digits();
    } else {
      return Number::bad;
    }
    const std::size_t digits = static_cast<std::size_t>(p_ - start);
    if (*p_ == '.') {
      plain = false;
      ++p_;
      if (!is_digit(*p_)) return Number::bad;
      do ++p_;
      while (is_digit(*p_));
    }
    if (*p_ == 'e' || *p_ == 'E') {
      plain = false;
      ++p_;
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (!is_digit(*p_)) return Number::bad;
      do ++p_;
      while (is_digit(*p_));
    }
    if (!plain) return Number::other;
    if (digits < kUnsignedMax.size() ||
        (digits == kUnsignedMax.size() && std::string_view(start, digits) <= kUnsignedMax))
      return Number::natural;
    return Number::other;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (*p_ != c) return false;  // stops at the NUL
      ++p_;
    }
    return true;
  }

  // Past the opening bracket at p_ and its white space; true when the
  // container is empty, and then past its closing bracket too.
  bool empty_container(char closer) {
    ++p_;
    skip_space();
    if (*p_ != closer) return false;
    ++p_;
    return true;
  }

  // A member name, the colon and the white space up to the member's value.
  bool member_name(std::string* decoded, std::string_view& name) {
    if (*p_ != '"') return fail("a member name expected");
    if (!string(decoded, name)) return false;
    skip_space();
    if (*p_ != ':') return fail("\":\" expected");
    ++p_;
    skip_space();
    return true;
  }

  // After a member's value: `more` when a comma brings another member.
  bool after_member(bool& more) {
    skip_space();
    more = *p_ == ',';
    if (!more && *p_ != '}') return fail("\",\" or \"}\" expected");
    ++p_;
    skip_space();
    return true;
  }

  // Any well-formed value, however deep, without recursion.
  bool skip_value() {
    closers_.clear();
    std::string_view ignored;
    for (;;) {
      // A value.
      switch (*p_) {
        case '{':
          if (empty_container('}')) break;
          closers_.push_back('}');
          if (!member_name(nullptr, ignored)) return false;
          continue;
        case '[':
          if (empty_container(']')) break;
          closers_.push_back(']');
          continue;
        case '"':
          if (!string(nullptr, ignored)) return false;
          break;
        case 't':
          if (!literal("true")) return fail("bad literal");
          break;
        case 'f':
          if (!literal("false")) return fail("bad literal");
          break;
        case 'n':
          if (!literal("null")) return fail("bad literal");
          break;
        default:
          if (number() == Number::bad) return fail("not a value");
          break;
      }
      // After a value: close what ends here, then on to the next value.
      for (;;) {
        if (closers_.empty()) return true;
        skip_space();
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (closers_.back() == '}' && !member_name(nullptr, ignored)) return false;
          break;
        }
        if (*p_ != closers_.back()) return fail("\",\" or the end of a container expected");
        ++p_;
        closers_.pop_back();
      }
    }
  }

  bool read_house() {
    if (*p_ == '"') {
      std::string_view text;
      if (!string(&scratch_, text) || lone_surrogate_) return false;
      house = std::string(text);
      return true;
    }
    house.reset();
    return literal("null");
  }

  bool read_at() {
    const char* start = p_;
    if (number() != Number::natural) return false;
    std::from_chars(start, p_, at);
    return true;
  }

  bool read_price_map() {
    if (*p_ != '{') return false;
    if (empty_container('}')) return true;
    for (bool more = true; more;) {
      PriceItem item;
      std::string_view id;
      if (!member_name(&scratch_, id)) return false;
      if (lone_surrogate_) return fail("an item id that is no text");
      if (!id.empty() && id.data() == scratch_.data()) {  // escapes decoded
        item.id = static_cast<std::size_t>(end_ - begin_) + kPadding + decoded_ids.size();
        decoded_ids += id;
      } else {
        item.id = static_cast<std::size_t>(id.data() - begin_);
      }
      item.id_size = id.size();
      prefixes.push_back(order_prefix(id));
      if (*p_ != '[') return fail("an item's prices are not an array");
      if (!empty_container(']')) {
        item.list = static_cast<std::size_t>(p_ - begin_);
        const char* previous_end = nullptr;
        for (;;) {
          const char* start = p_;
          if (number() != Number::natural) return fail("a price that is not an unsigned integer");
          if (++item.count <= 4) {
            item.head_size = static_cast<std::size_t>(p_ - begin_) - item.list;
            // Anything but a bare comma between two numbers of the head.
            if (previous_end && start != previous_end + 1) item.spaced = true;
          }
          previous_end = p_;
          skip_space();
          if (*p_ == ']') {
            ++p_;
            break;
          }
          if (*p_ != ',') return fail("\",\" or \"]\" expected");
          ++p_;
          skip_space();
        }
        item.list_size = static_cast<std::size_t>(previous_end - begin_) - item.list;
      }
      items.push_back(item);
      if (!after_member(more)) return false;
    }
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string scratch_;
  std::string name_scratch_;
  std::vector<char> closers_;
  bool lone_surrogate_ = false;
};

struct OrderKey {
  std::uint64_t prefix;
  std::size_t index;
};

// Stable, by prefix: a byte at a time from the last, passing over the bytes
// that every key shares (most of an id's eight when ids are short).
void radix_sort(std::vector<OrderKey>& keys) {
  std::vector<OrderKey> spare(keys.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 256> start{};
    for (const OrderKey& k : keys) ++start[(k.prefix >> shift) & 0xFF];
    if (std::find(start.begin(), start.end(), keys.size()) != start.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& n : start) sum += std::exchange(n, sum);
    for (const OrderKey& k : keys) spare[start[(k.prefix >> shift) & 0xFF]++] = k;
    keys.swap(spare);
  }
}

// Sorts by id text, keeping the last of each repeated id.
std::vector<PriceItem> in_id_order(const std::string& text, const std::vector<PriceItem>& items,
                                   const std::vector<std::uint64_t>& prefixes) {
  auto id = [&](const OrderKey& k) {
    return std::string_view(text).substr(items[k.index].id, items[k.index].id_size);
  };
  std::vector<OrderKey> keys(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys[i] = {prefixes[i], i};
  radix_sort(keys);
  // Among ids that share their first eight bytes the rest decides; the sort
  // being stable, a repeated id's last list stays last.
  for (auto run = keys.begin(); run != keys.end();) {
    auto next = std::find_if(run + 1, keys.end(),
                             [&](const OrderKey& k) { return k.prefix != run->prefix; });
    if (next - run > 1)
      std::stable_sort(run, next,
                       [&](const OrderKey& a, const OrderKey& b) { return id(a) < id(b); });
    run = next;
  }
  std::vector<PriceItem> sorted;
  sorted.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + 1 < keys.size() && keys[k + 1].prefix == keys[k].prefix &&
        id(keys[k + 1]) == id(keys[k]))
      continue;  // a later one of the same id follows
    sorted.push_back(items[keys[k].index]);
  }
  return sorted;
}

}  // namespace

std::vector<std::uint64_t> Prices::numbers(const PriceItem& item) const {
  std::vector<std::uint64_t> values;
  values.reserve(item.count);
  const char* p = text.data() + item.list;
  const char* end = p + item.list_size;
  while (p < end) {
    if (!is_digit(*p)) {
      ++p;
      continue;
    }
    std::uint64_t v = 0;
    p = std::from_chars(p, end, v).ptr;
    values.push_back(v);
  }
  return values;
}

base::Result<Prices> read_prices(const std::string& body) {
  Prices prices;
  prices.text.reserve(body.size() + kPadding);
  prices.text = body;
  prices.text.append(kPadding, '\0');
  Reader reader(prices.text.data(), body.size());
  reader.reserve_items(body.size());
  if (!reader.read()) return base::fail(reader.failure);
  prices.house = std::move(reader.house);
  prices.at = reader.at;
  prices.text += reader.decoded_ids;
  prices.items = in_id_order(prices.text, reader.items, reader.prefixes);
  return prices;
}

}  // namespace site
