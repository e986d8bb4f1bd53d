// What the tables of the answer readers share: deep values, and the bodies
// that no reader may accept whatever record it reads.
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
