// What the tables of the answer readers share: deep values, the values of an
// unsigned-integer member, and the bodies that no reader may accept whatever
// record it reads.
#pragma once

#include <string>
#include <vector>

namespace json_cases {

struct Case {
  std::string body;
  bool readable;
};

// A value nested `depth` deep, arrays and objects in turn.
inline std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i % 2 ? R"({"k":)" : "[";
  s += "0";
  for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
  return s;
}

// The object holding only the member `name`, whose value must be an unsigned
// 64-bit integer written plainly: 2^64 - 1 at most, no sign, fraction,
// exponent or leading zero, once.
inline std::vector<Case> unsigned_member(const std::string& name) {
  const std::string open = "{\"" + name + "\":";
  struct Row {
    std::string value;
    bool readable;
  };
  const Row rows[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"-1", false},
      {"-0", false},
      {"+5", false},
      {"01", false},
      {"007", false},
      {"2.0", false},
      {"1e3", false},
      {"1E3", false},
      {"1e400", false},
      {"NaN", false},
      {"\"1\"", false},
      {"null", false},
      {"true", false},
      {"[1]", false},
      {"1," + open.substr(1) + "1", false},  // the member twice
  };
  std::vector<Case> cases;
  for (const Row& row : rows) cases.push_back({open + row.value + "}", row.readable});
  return cases;
}

// Not exactly one object with JSON white space around it.
inline std::vector<Case> not_one_object() {
  using namespace std::string_literals;
  return {
      {"{}", true},     {" \t\r\n{}\n\r\t ", true},
      {"", false},      {"   ", false},
      {"{", false},     {"{}{}", false},
      {"{} {}", false}, {"{}x", false},
      {"{},", false},   {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not white space
      {"\f{}", false},  {"{}\v", false},
      {"[]", false},    {"null", false},
      {"1", false},     {R"("{}")", false},
      {"true", false},  {"{}/**/", false},
      {"\0{}"s, false},
  };
}

}  // namespace json_cases
