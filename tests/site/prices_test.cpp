/*
 * Checks the prices reader on a table of bodies it must accept or refuse, then on what it reads:
 * the house, the time and the items sorted by id bytes, with a repeated id keeping its last list.
 * A further test pushes 3000 entries sharing a long id prefix through the sort, and the last
 * checks that an answer whose body was not read whole is refused even when that body alone would
 * read.
 */
#include "site/prices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/answers.h"
#include "site/http.h"
#include "site/json_cases.h"

namespace {

using namespace std::string_literals;

// Only whether reading succeeds matters to the table; the value read is dropped.
bool readable(const std::string& body) {
  return site::read_prices(body).ok();
}

using json_cases::Case;
using json_cases::nested;

// The known members "house", "at" and "prices" may appear once each with their own types, while
// any other member is skipped, repeats allowed, but must still be well-formed JSON; a lone
// surrogate escape is refused only in text the reader keeps.
TEST(PricesReader, AcceptsAndRefusesAsTheRulesSay) {
  std::vector<Case> cases = {
      {R"({"at":0,"house":"","prices":{}})", true},
      {R"({"house":null})", true},
      {R"({"house":null,"house":"x"})", false},
      {R"({"house":"a","prices":{},"house":"a"})", false},
      {R"({"house":5})", false},
      {R"({"house":{}})", false},
      {R"({"house":nul})", false},
      {R"({"\u0061t":1,"at":2})", false},  // names are compared decoded
      {R"({"At":-1,"house ":5})", true},   // names are exact: unknown members
      {R"({"x":{"at":1,"at":2},"at":3})", true},
      {R"({"x":[null,true,false,-1,2.5,1e400,-1e-400,"s",{"a":[]},[],{}],"y":-1e999})", true},
      {R"({"x":123456789012345678901234567890})", true},
      {R"({"x":[1,]})", false},
      {R"({"x":[,1]})", false},
      {R"({"x":{"a"}})", false},
      {R"({"x":{"a":1,}})", false},
      {R"({"x":{1:1}})", false},
      {R"({"x":[1}})", false},
      {R"({"x":{"a":1]})", false},
      {R"({"x":tru})", false},
      {R"({"x":truex})", false},
      {R"({"x":-})", false},
      {R"({"x":1.})", false},
      {R"({"x":.5})", false},
      {R"({"x":+1})", false},
      {R"({"x":1e})", false},
      {R"({"x":1e+})", false},
      {R"({"x":0x1})", false},
      {R"({"x":Infinity})", false},
      {R"({"x":"\x"})", false},
      {R"({"x":"\u12"})", false},
      {R"({"x":"\u00e9\/\b\f\n\r\t\"\\"})", true},
      {R"({"x":"\ud83d\ude00"})", true},
      {R"({"x":"\uDBFF\uDFFF"})", true},
      // A lone surrogate escape is well-formed JSON that decodes to no text:
      // refused where the text is used, passed over in what is skipped.
      {R"({"zz":"\ud800","prices":{"1":[1]},"at":5})", true},
      {R"({"x":"\ud800\u0041","y":["\udc00x",{"\ud800":1}],"z":"\udbff\ud800"})", true},
      {R"({"\ud800":"a name that is no member","at":1})", true},
      {R"({"\ud800":1,"\ud800":2})", true},
      {R"({"x":"\ud800\u12"})", false},
      {R"({"x":"\ud800\uzzzz"})", false},
      {R"({"house":"\ud800"})", false},
      {R"({"house":"a\udc00"})", false},
      {R"({"house":"\ud800\u0041"})", false},
      {R"({"prices":{"\ud800":[1]}})", false},
      {R"({"prices":{"1\udc00":[]}})", false},
      {"{\"x\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"}", true},
      {"{\"x\":\"\xff\"}", false},
      {"{\"x\":\"\xC0\xAF\"}", false},          // overlong
      {"{\"x\":\"\xE0\x80\xAF\"}", false},      // overlong
      {"{\"x\":\"\xED\xA0\x80\"}", false},      // a surrogate
      {"{\"x\":\"\xF4\x90\x80\x80\"}", false},  // above U+10FFFF
      {"{\"x\":\"\xE2\x82\"}", false},          // cut short
      {"{\"x\":\"a\nb\"}", false},
      {"{\"x\":\"a\tb\"}", false},
      {"{\"\xC3\xA9\":1}", true},
      {R"({"prices":{"1":[1,2],"01":[],"x":[0],"":[3]," ":[18446744073709551615]}})", true},
      {R"({"prices":{"1":[-1]}})", false},
      {R"({"prices":{"1":[1.5]}})", false},
      {R"({"prices":{"1":[1e2]}})", false},
      {R"({"prices":{"1":[18446744073709551616]}})", false},
      {R"({"prices":{"1":[1,null]}})", false},
      {R"({"prices":{"1":[1,"2"]}})", false},
      {R"({"prices":{"1":[[1]]}})", false},
      {R"({"prices":{"1":[1,]}})", false},
      {R"({"prices":{"1":[01]}})", false},
      {R"({"prices":{"1":5}})", false},
      {R"({"prices":{"1":{}}})", false},
      {R"({"prices":{"1":null}})", false},
      {R"({"prices":{"1":[1],}})", false},
      {R"({"prices":{"1"}})", false},
      {R"({"prices":[]})", false},
      {R"({"prices":null})", false},
      {R"({"prices":{},"prices":{}})", false},
      {"{'at':1}", false},
      {R"({"x":)", false},
      {R"({"x")", false},
      {R"({"x)", false},
      // A NUL byte is never JSON: not after the value, not in a string.
      {"{}\0"s, false},
      {"{}\0{}"s, false},
      {"{} \0 x"s, false},
      {"{\"x\":\"a\0b\"}"s, false},
      {"{\"prices\":{\"1\":[1\0]}}"s, false},
      {"{\"x\":tr\0e}"s, false},
      {"{\"x\":\"\\u00\0\"}"s, false},
      {"{\"x\":\"\xC3\0\"}"s, false},
      {R"({"x":"\u0000"})", true},  // an escaped one is fine
      {R"({"deep":)" + nested(100000) + R"(,"at":7})", true},
      {R"({"deep":)" + nested(1000).substr(1) + "}", false},  // unclosed
  };
  // The rules for "at" are the shared unsigned-integer ones, so it takes the same table as any
  // other such member.
  for (const Case& c : json_cases::unsigned_member("at")) cases.push_back(c);
  // Whatever the member rules, the top level must be exactly one object in JSON white space.
  for (const Case& c : json_cases::not_one_object()) cases.push_back(c);
  for (const auto& c : cases) EXPECT_EQ(readable(c.body), c.readable) << c.body;
}

TEST(PricesReader, ReadsHouseTimeAndItemsInIdOrder) {
  // The ids are out of order, "a" comes twice and "10" once plainly and once escaped, so sorting
  // and repeats are tested together.
  auto r = site::read_prices(R"({"house":"Storm\u0072age \"E\u00e9\"","at":1700000000,"prices":)"
                             R"({"b":[1],"a":[2,3],"B":[],"10":[4],"9":[5],"a":[6],)"
                             R"("\u0031\u0030":[7 , 8],"1\u0000":[9],"1":[10]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& p = *r;
  EXPECT_EQ(p.house, "Stormrage \"E\xC3\xA9\"");
  EXPECT_EQ(p.at, 1700000000u);
  std::vector<std::string> ids;
  std::vector<std::vector<std::uint64_t>> lists;
  // Each item is read back through the reader's own id and numbers calls.
  for (const auto& item : p.items) {
    ids.emplace_back(p.id(item));
    lists.push_back(p.numbers(item));
  }
  // Byte order; a repeated id keeps its last list, an escaped one counting as
  // the same id as its decoded text.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "1\0"s, "10", "9", "B", "a", "b"}));
  // Tracing "10": its plain list [4] is replaced by the escaped entry's [7, 8], which comes later
  // in the body.
  EXPECT_EQ(lists, (std::vector<std::vector<std::uint64_t>>{{10}, {9}, {7, 8}, {5}, {}, {6}, {1}}));

  // Skipped members, whatever their escapes, take nothing away.
  auto skipped = site::read_prices(R"({"\ud800":[1],"house":"H","zz":"\ud800",)"
                                   R"("prices":{"1":[1]},"at":5})");
  // Neither the lone-surrogate name nor the "zz" text belongs to a member the reader keeps, so
  // both are skipped and the read succeeds.
  ASSERT_TRUE(skipped.ok()) << skipped.error();
  EXPECT_EQ(skipped->house, "H");
  EXPECT_EQ(skipped->at, 5u);
  ASSERT_EQ(skipped->items.size(), 1u);
  EXPECT_EQ(skipped->id(skipped->items[0]), "1");

  // A null house and a missing house both read as no house, and no "prices" member means no items.
  for (const char* body : {R"({"house":null})", "{}"}) {
    auto none = site::read_prices(body);
    ASSERT_TRUE(none.ok()) << body;
    EXPECT_FALSE(none->house.has_value());
    EXPECT_TRUE(none->items.empty());
  }
}

TEST(PricesReader, ManyItemsInAnyOrderSortOnce) {
  // Ids longer than the sort's eight-byte prefix, sharing it, and repeated.
  std::string body = R"({"prices":{)";
  std::vector<std::string> expected;
  // Counting down writes each id three times, for i, i + 1000 and i + 2000, so the last copy in
  // the body is the one with i below 1000.
  for (int i = 2999; i >= 0; --i) {
    // Every id starts with the same ten bytes "123456789-", so ordering them needs bytes past that
    // prefix.
    const std::string id = "123456789-" + std::to_string(i % 1000);
    body += '"' + id + "\":[" + std::to_string(i) + "],";
    // Only the last copy survives, so one id per remainder is expected.
    if (i < 1000) expected.push_back(id);
  }
  // The trailing comma becomes the brace closing "prices"; the brace added below closes the outer
  // object.
  body.back() = '}';
  auto r = site::read_prices(body + '}');
  ASSERT_TRUE(r.ok());
  const auto& p = *r;
  // By bytes, "123456789-10" comes before "123456789-2", the order the reader must give too.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(p.items.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(p.id(p.items[k]), expected[k]);
    // The last of the three lists of each id: the one with the smallest number.
    EXPECT_EQ(p.numbers(p.items[k]),
              std::vector<std::uint64_t>{std::stoull(expected[k].substr(10))});
  }
}

// answer_as refuses an answer whose body failed or went over its limit, even though the body it
// holds, "{}", reads by itself.
TEST(PricesReader, AnswerNotReadWholeIsUnreadable) {
  site::Response answer;
  answer.status = 200;
  answer.body = "{}";
  EXPECT_TRUE(site::answer_as(answer, site::read_prices).ok());
  answer.body_error = "timed out";
  EXPECT_FALSE(site::answer_as(answer, site::read_prices).ok());
  answer.body_error.reset();
  answer.body_over_limit = true;
  EXPECT_FALSE(site::answer_as(answer, site::read_prices).ok());
}

}  // namespace
