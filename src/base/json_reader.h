// A strict reader of one JSON text, shared by everything the program reads as
// JSON (the settings file, the site's answers) so that all of it follows one
// rule set: exactly one value, only space, tab, line feed and carriage return
// around it, strings of valid UTF-8, no comments, no byte-order mark.
//
// The caller pulls the values in order and decides what each must be. A value
// it has no use for is skipped whole, at any depth, and never decoded: what
// cannot be decoded (a lone surrogate escape, a number beyond every numeric
// type) is refused only where the value is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// An object member's name. `valid` is false for a name whose escapes decode to
// no Unicode text (a lone surrogate); such a name equals no name a caller looks
// for, and `text` is then unusable.
struct JsonKey {
  std::string text;
  bool valid = true;
};

class JsonReader {
 public:
  enum class Kind { none, object, array, string, number, boolean, null };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The kind of the value that starts after the white space; none where no
  // value can start (the end of the text included).
  Kind next();

  // Each reads the next value when it has that kind and is well-formed, and
  // otherwise records a failure and returns false.
  bool read_string(std::string& out);  // escapes decoded; a lone surrogate is refused
  // A non-negative integer below 2^64, written without fraction or exponent.
  bool read_unsigned(std::uint64_t& out);
  bool read_bool(bool& out);
  bool read_null();
  bool skip_value();

  // Calls member(JsonKey&) for each member in order, with the reader placed at
  // the member's value, which `member` must read or skip. Stops at the first
  // false.
  template <typename Member>
  bool read_object(Member&& member) {
    if (!open('{', "not an object")) return false;
    if (close_if('}')) return true;
    JsonKey key;
    do {
      if (!read_key(key) || !member(key)) return fail("member refused");
    } while (more());
    return close('}');
  }

  // Calls element() for each element in order; it must read or skip it.
  template <typename Element>
  bool read_array(Element&& element) {
    if (!open('[', "not an array")) return false;
    if (close_if(']')) return true;
    do {
      if (!element()) return fail("element refused");
    } while (more());
    return close(']');
  }

  // True when nothing but white space is left after the value.
  bool finish();

  // Records why the text is refused (the first reason stays); returns false.
  bool fail(std::string why);
  const std::string& failure() const { return failure_; }

 private:
  void skip_white_space();
  bool at(char c);  // after white space
  bool open(char c, const char* refusal);
  bool close_if(char c);
  bool close(char c);
  bool more();
  bool read_key(JsonKey& key);
  bool literal(std::string_view word);
  // Scans a string from its opening quote; decodes into `out` unless null.
  // `lone_surrogate` tells whether an escape decoded to no Unicode text.
  bool scan_string(std::string* out, bool& lone_surrogate);
  bool scan_escape(std::string* out, bool& lone_surrogate);
  bool scan_utf8();
  // Scans a number; `value` holds it when `is_unsigned`.
  bool scan_number(bool& is_unsigned, std::uint64_t& value);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string failure_;
};

}  // namespace base
