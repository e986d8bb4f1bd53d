/*
 * Implements the pull reader: pos_ is one cursor shared by every method over text the reader does
 * not own. Each read_ method first calls next(), which skips white space and classifies the value
 * by its first byte, then scans forward from pos_. Strings and numbers are scanned by scan_string
 * and scan_number, which decode only when given somewhere to put the result, so skip_value walks
 * the same grammar without building anything. Every refusal goes through fail, which returns false
 * so that callers can simply return its result.
 */
#include "base/json_reader.h"

#include <utility>

#include "base/utf8.h"

namespace base {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Only the first reason is kept, so the precise cause is not hidden by the "member refused" or
// "element refused" that each enclosing read_object or read_array adds as the failure unwinds.
bool JsonReader::fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  return false;
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool JsonReader::at(char c) {
  skip_white_space();
  return pos_ < text_.size() && text_[pos_] == c;
}

bool JsonReader::open(char c, const char* refusal) {
  if (!at(c)) return fail(refusal);
  ++pos_;
  return true;
}

// The non-failing probe, used for empty containers and for ending containers in skip_value; close
// is the same step with a refusal.
bool JsonReader::close_if(char c) {
  if (!at(c)) return false;
  ++pos_;
  return true;
}

bool JsonReader::close(char c) {
  if (!at(c)) return fail(std::string("expected '") + c + "'");
  ++pos_;
  return true;
}

bool JsonReader::more() {
  if (!at(',')) return false;
  ++pos_;
  return true;
}

bool JsonReader::finish() {
  skip_white_space();
  // Anything at all after the value, a NUL byte included, refuses the text.
  return pos_ == text_.size() || fail("text after the value");
}

// Classifies by one byte only, so a bad value is found when it is read: "tru" classifies as
// boolean and then fails in literal, and "-x" as a number that fails in scan_number.
JsonReader::Kind JsonReader::next() {
  skip_white_space();
  if (pos_ >= text_.size()) return Kind::none;
  switch (text_[pos_]) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '-':
      return Kind::number;
    default:
      return is_digit(text_[pos_]) ? Kind::number : Kind::none;
  }
}

bool JsonReader::literal(std::string_view word) {
  // substr clamps at the end of the text, so a word cut short by the end compares unequal and
  // fails without reading past it.
  if (text_.substr(pos_, word.size()) != word) return fail("malformed literal");
  pos_ += word.size();
  return true;
}

bool JsonReader::read_bool(bool& out) {
  if (next() != Kind::boolean) return fail("not true or false");
  // The first letter picks the word to expect, so "fals" fails as a malformed literal.
  out = text_[pos_] == 't';
  return literal(out ? "true" : "false");
}

bool JsonReader::read_null() {
  if (next() != Kind::null) return fail("not null");
  return literal("null");
}

bool JsonReader::read_string(std::string& out) {
  if (next() != Kind::string) return fail("not a string");
  out.clear();
  bool lone_surrogate = false;
  if (!scan_string(&out, lone_surrogate)) return false;
  return !lone_surrogate || fail("a lone surrogate escape in a string");
}

bool JsonReader::read_key(JsonKey& key) {
  if (!at('"')) return fail("expected a member name");
  key.text.clear();
  bool lone_surrogate = false;
  if (!scan_string(&key.text, lone_surrogate)) return false;
  // A name with a lone surrogate is not refused here; it is only marked, so its member's value can
  // still be skipped.
  key.valid = !lone_surrogate;
  return open(':', "expected ':' after a member name");
}

bool JsonReader::read_unsigned(std::uint64_t& out) {
  if (next() != Kind::number) return fail("not a number");
  bool is_unsigned = false;
  if (!scan_number(is_unsigned, out)) return false;
  // -1, 1.0, 1e2 and 18446744073709551616 all scan as well-formed numbers but fail here, since
  // scan_number clears is_unsigned for each.
  return is_unsigned || fail("not an unsigned 64-bit integer");
}

bool JsonReader::skip_value() {
  // One entry per open container, so that depth costs no stack.
  std::string open_containers;
  for (;;) {
    // A value starts here.
    bool done = false;
    switch (next()) {
      case Kind::object:
        ++pos_;
        if (close_if('}')) {
          done = true;
        } else {
          // The first member's name and colon are consumed at once, so the top of the loop always
          // stands where a value starts.
          open_containers += '}';
          if (!at('"')) return fail("expected a member name");
          bool ignored = false;
          if (!scan_string(nullptr, ignored) || !open(':', "expected ':' after a member name"))
            return false;
        }
        break;
      case Kind::array:
        ++pos_;
        if (close_if(']'))
          done = true;
        else
          open_containers += ']';
        break;
      case Kind::string: {
        bool ignored = false;
        if (!scan_string(nullptr, ignored)) return false;
        done = true;
        break;
      }
      case Kind::number: {
        bool is_unsigned = false;
        std::uint64_t ignored = 0;
        if (!scan_number(is_unsigned, ignored)) return false;
        done = true;
        break;
      }
      case Kind::boolean:
        if (!literal(text_[pos_] == 't' ? "true" : "false")) return false;
        done = true;
        break;
      case Kind::null:
        if (!literal("null")) return false;
        done = true;
        break;
      case Kind::none:
        return fail("expected a value");
    }
    // After a whole value: close what ends here, then go on with the next
    // element or member.
    while (done) {
      // An empty stack means the outermost skipped value is complete; a container just closed is
      // itself a whole value for its parent, hence the continue.
      if (open_containers.empty()) return true;
      if (close_if(open_containers.back())) {
        open_containers.pop_back();
        continue;
      }
      if (!more()) return fail("expected ',' or the end of a container");
      // Inside an object a name and a colon come after the comma before the next value; inside an
      // array the value follows directly.
      if (open_containers.back() == '}') {
        if (!at('"')) return fail("expected a member name");
        bool ignored = false;
        if (!scan_string(nullptr, ignored) || !open(':', "expected ':' after a member name"))
          return false;
      }
      done = false;
    }
  }
}

bool JsonReader::scan_string(std::string* out, bool& lone_surrogate) {
  ++pos_;  // the opening quote
  for (;;) {
    // A run of plain ASCII goes in one piece.
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      auto b = static_cast<unsigned char>(text_[pos_]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++pos_;
    }
    if (out) out->append(text_.data() + start, pos_ - start);
    // Reached at the end of the text before a closing quote, whether or not a plain run was just
    // copied.
    if (pos_ >= text_.size()) return fail("a string without its closing quote");
    auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return true;
    }
    // Bytes below 0x20 must be escaped inside a JSON string; bytes of 0x80 and up go to scan_utf8
    // instead.
    if (b < 0x20) return fail("a control character in a string");
    if (b == '\\') {
      if (!scan_escape(out, lone_surrogate)) return false;
    } else {
      start = pos_;
      if (!scan_utf8()) return false;
      if (out) out->append(text_.data() + start, pos_ - start);
    }
  }
}

bool JsonReader::scan_escape(std::string* out, bool& lone_surrogate) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return fail("a string without its closing quote");
  char c = text_[pos_++];
  char plain = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = c;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return fail("an unknown escape in a string");
  }
  if (c != 'u') {
    if (out) *out += plain;
    return true;
  }
  auto hex4 = [this](std::uint32_t& value) {
    // pos_ is at most the text's size here, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return fail("a \\u escape without four hexadecimal digits");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(text_[pos_ + i]);
      if (digit < 0) return fail("a \\u escape without four hexadecimal digits");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
    std::size_t back = pos_;
    pos_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      if (out) append_utf8(*out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    // The high surrogate then counts as lone, and the second escape is scanned afresh on the next
    // pass.
    pos_ = back;  // the next escape stands on its own
  }
  // A lone surrogate appends nothing and only sets the flag: skip_value accepts it, read_string
  // refuses it, read_key marks the key.
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    lone_surrogate = true;
    return true;
  }
  if (out) append_utf8(*out, cp);
  return true;
}

bool JsonReader::scan_utf8() {
  std::size_t valid = 0;
  std::size_t length = utf8_sequence_at(text_, pos_, valid);
  // A length of 0 means no valid UTF-8 sequence starts at pos_.
  if (length == 0) return fail("a string that is not UTF-8");
  pos_ += length;
  return true;
}

bool JsonReader::scan_number(bool& is_unsigned, std::uint64_t& value) {
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digit_here = [this] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  if (!digit_here()) return fail("malformed number");
  bool overflow = false;
  value = 0;
  // A leading 0 stands alone: in "012" the scan stops after the 0, and the "12" is then refused by
  // whoever reads on, as text after the value or a missing comma.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit_here()) {
      auto d = static_cast<std::uint64_t>(text_[pos_++] - '0');
      // value * 10 + d exceeds UINT64_MAX exactly when value > (UINT64_MAX - d) / 10:
      // 1844674407370955161 with d = 5 fits (18446744073709551615), with d = 6 it overflows; the
      // wrapped value is never used.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      value = value * 10 + d;
    }
  }
  bool whole = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    whole = false;
    ++pos_;
    if (!digit_here()) return fail("malformed number");
    while (digit_here()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    whole = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit_here()) return fail("malformed number");
    while (digit_here()) ++pos_;
  }
  // "-0" is refused as unsigned too, since only the sign is tested.
  is_unsigned = !negative && whole && !overflow;
  return true;
}

}  // namespace base
