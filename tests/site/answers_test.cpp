/*
 * Checks the site's answer readers against JSON bodies. read_upload_result, read_linked and
 * read_code_start each turn a body into a typed result or a failure, and tables of bodies, the
 * shared json_cases ones included, pin down which they must accept. The FailureText tests wrap a
 * status and body into a Failure with error_answer and check the text answer_error_text makes from
 * it. That text is the site's own error string when the body is a readable object within
 * kErrorBodyLimit, and a generic status line otherwise. answer_as joins both sides, giving the
 * reader's value or the unreadable-answer text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/answers.h"
#include "site/json_cases.h"

namespace {

// Reduces any reader's result to whether it parsed, so readers with different value types can all
// be checked against a case's readable flag.
template <typename T>
bool readable(const base::Result<T>& r) {
  return r.ok();
}

using json_cases::Case;
using json_cases::nested;

TEST(UploadResultReader, AcceptsAndRefusesAsTheRulesSay) {
  using namespace std::string_literals;
  // A hundred out-of-range numbers, 600 bytes, placed inside an unknown member, where the reader
  // must pass over them without decoding them.
  std::string overflowing;
  for (int i = 0; i < 100; ++i) overflowing += "1e400,";
  // Each case pairs a body with whether it must be accepted. Repeated members, null or wrongly
  // typed known members, bad escapes or bytes in a known string, trailing bytes, comments and
  // trailing commas are refused. Unknown members pass whatever valid JSON they hold, and names
  // match only exactly.
  std::vector<Case> cases = {
      {R"({"total":1,"new":1,"total":2})", false},
      {R"({"addon_version":"1","addon_version":"1"})", false},
      {R"({"addon_version":null})", false},
      {R"({"addon_version":1})", false},
      {R"({"New":-1})", true},  // names are exact: an unknown member
      {R"({"x":{"new":1,"new":2},"new":3})", true},
      {R"({"x":[null,true,-1,2.5,1e400,"s",{"a":[]}],"y":-1e999})", true},
      // A skipped value is never decoded: whatever valid JSON it holds passes.
      {R"({"x":"\ud800","y":["\udc00x",{"\ud800":1}],"new":1})", true},
      {R"({"\ud800":"a name that is no member","new":1})", true},
      {R"({"x":[)" + overflowing + R"(1],"new":1})", true},
      {R"({"addon_version":"\udc00"})", false},
      {"{\"new\":1}\0garbage"s, false},  // a NUL byte ends nothing
      {"{\"new\":1}\0"s, false},
      {"{\"new\":1\0}"s, false},
      {R"({"loot":{}})", true},
      {R"({"loot":{"on":false,"sources":0,"x":[[]]}})", true},
      {R"({"loot":null})", false},
      {R"({"loot":[]})", false},
      {R"({"loot":true})", false},
      {R"({"loot":{"on":1}})", false},
      {R"({"loot":{"on":null}})", false},
      {R"({"loot":{"sources":-1}})", false},
      {R"({"loot":{"on":true,"on":true}})", false},
      {R"({"loot":{},"loot":{}})", false},
      {R"({"new":1,})", false},
      {"{'new':1}", false},
      {R"({"new":1}/**/)", false},
      {R"({"addon_version":"\ud800"})", false},
      {"{\"addon_version\":\"\xff\"}", false},
      {"{\"addon_version\":\"a\nb\"}", false},
      {R"({"x":)", false},
  };
  // Shared cases for an unsigned member called new, and for bodies that are not one JSON object.
  for (const Case& c : json_cases::unsigned_member("new")) cases.push_back(c);
  for (const Case& c : json_cases::not_one_object()) cases.push_back(c);
  for (const auto& c : cases)
    EXPECT_EQ(readable(site::read_upload_result(c.body)), c.readable) << c.body;
}

TEST(UploadResultReader, ReadsEveryMember) {
  auto r = site::read_upload_result(
      R"({"addon_version":"1.4.0\u00e9\n","total":9,"loot":{"sources":3,"on":true},"new":5})");
  ASSERT_TRUE(readable(r));
  const auto& u = *r;
  EXPECT_EQ(u.new_count, 5u);
  EXPECT_EQ(u.total, 9u);
  EXPECT_EQ(u.addon_version, "1.4.0\xc3\xa9\n");
  EXPECT_TRUE(u.loot.on);
  EXPECT_EQ(u.loot.sources, 3u);

  // An empty object is readable because every member is optional: counts read as zero, the version
  // as empty and loot as off.
  auto empty = site::read_upload_result("{}").value();
  EXPECT_EQ(empty.new_count, 0u);
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.addon_version, "");
  EXPECT_FALSE(empty.loot.on);
  EXPECT_EQ(empty.loot.sources, 0u);
}

TEST(UploadResultReader, SkipsDeepUnknownMembers) {
  // An unknown member nested 100000 levels deep must still be skipped, and the member after it
  // still read.
  const std::string deep = R"({"deep":)" + nested(100000) + R"(,"new":7})";
  auto r = site::read_upload_result(deep);
  ASSERT_TRUE(readable(r));
  EXPECT_EQ(r->new_count, 7u);
  // An unclosed one is still broken JSON.
  EXPECT_FALSE(readable(site::read_upload_result(R"({"deep":)" + nested(1000).substr(1) + "}")));
}

TEST(UploadResultReader, FailureNamesTheRepeatedMember) {
  // Besides failing, the error text quotes the repeated member's name.
  auto r = site::read_upload_result(R"({"new":1,"new":1})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("\"new\""), std::string::npos);
}

TEST(LinkedReader, NeedsTokenAndUser) {
  // token and user are required strings. name is optional, but when present it must be a string,
  // and unknown members of any type are ignored.
  const std::vector<Case> cases = {
      {R"({"token":"t","user":"u"})", true},
      {R"({"user":"u","name":"n","token":"t","extra":{}})", true},
      {R"({"user":"u"})", false},
      {R"({"token":"t"})", false},
      {R"({"token":null,"user":"u"})", false},
      {R"({"token":"t","user":"u","name":null})", false},
      {R"({"token":"t","user":"u","name":3})", false},
      {R"({"token":"t","user":"u","user":"u"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readable(site::read_linked(c.body)), c.readable) << c.body;

  // A missing name reads as an empty string.
  auto r = site::read_linked(R"({"token":"vvk_1","user":"Ann"})").value();
  EXPECT_EQ(r.token, "vvk_1");
  EXPECT_EQ(r.user, "Ann");
  EXPECT_EQ(r.name, "");
}

TEST(CodeStartReader, NeedsBothMembers) {
  EXPECT_FALSE(readable(site::read_code_start(R"({"user_code":"AB"})")));
  EXPECT_FALSE(readable(site::read_code_start(R"({"verify_url":"https://x"})")));
  // The URL comes back exactly as sent, query included.
  auto r = site::read_code_start(R"({"verify_url":"https://x/a?b=1","user_code":"AB-12"})");
  ASSERT_TRUE(readable(r));
  EXPECT_EQ(r->user_code, "AB-12");
  EXPECT_EQ(r->verify_url, "https://x/a?b=1");
}

// Builds the Failure of an error answer: a Response with the given status and body, which is what
// answer_error_text reads.
site::Failure error_answer(long status, std::string body) {
  site::Response r;
  r.status = status;
  r.body = std::move(body);
  return site::Failure{r, "status"};
}

TEST(FailureText, ErrorAnswers) {
  // The generic text for status 503, expected whenever the body yields no usable error string.
  const std::string status_text = site::display_name() + " answered with error 503.";
  struct TextCase {
    std::string body;
    std::string text;
  };
  // The error text is used only when the body is one JSON object, spaces around it allowed, whose
  // error member is a single non-empty string. An invalid byte in it becomes U+FFFD (EF BF BD),
  // HTML is kept as is, and a lone surrogate in another member does not spoil it. A repeat, a
  // non-string, trailing bytes or a NUL give the status line.
  const std::vector<TextCase> cases = {
      {R"({"error":"Uploads are paused for maintenance."})", "Uploads are paused for maintenance."},
      {R"( {"other":[1,{}],"error":"nothing recorded <b>"} )", "nothing recorded <b>"},
      {"{\"error\":\"bad \xff byte\"}", "bad \xEF\xBF\xBD byte"},
      {R"({"error":""})", status_text},
      {"{}", status_text},
      {"", status_text},
      {"<html><body>Service Unavailable</body></html>", status_text},
      {R"({"error":"a","error":"b"})", status_text},
      {R"({"error":"a"} x)", status_text},
      {std::string(R"({"error":"a"})") + '\0' + "x", status_text},
      {R"({"x":"\ud800","error":"a"})", "a"},
      {R"({"error":503})", status_text},
      {R"({"error":null})", status_text},
  };
  for (const auto& c : cases) EXPECT_EQ(site::answer_error_text(error_answer(503, c.body)), c.text);
  // The number in the generic text follows the answer's own status.
  EXPECT_EQ(site::answer_error_text(error_answer(401, "")),
            site::display_name() + " answered with error 401.");
}

TEST(FailureText, BodiesOverTheCapOrBrokenCountAsEmpty) {
  const std::string text = R"({"error":"too big"})";
  // A body exactly kErrorBodyLimit bytes long, the JSON padded with spaces, is still read; one
  // byte more and the status line is shown.
  auto at_cap = error_answer(500, text + std::string(site::kErrorBodyLimit - text.size(), ' '));
  EXPECT_EQ(site::answer_error_text(at_cap), "too big");
  auto over = error_answer(500, text + std::string(site::kErrorBodyLimit - text.size() + 1, ' '));
  EXPECT_EQ(site::answer_error_text(over), site::display_name() + " answered with error 500.");

  // A body marked as cut at the limit, or broken off with a body_error, gives the status line even
  // when the bytes it holds form a valid error object.
  auto cut = error_answer(500, text);
  cut.answer->body_over_limit = true;
  EXPECT_EQ(site::answer_error_text(cut), site::display_name() + " answered with error 500.");
  auto broken = error_answer(500, text);
  broken.answer->body_error = "connection reset";
  EXPECT_EQ(site::answer_error_text(broken), site::display_name() + " answered with error 500.");
}

TEST(FailureText, NoAnswerAndUnreadable) {
  // A Failure with no answer at all gives the connection text instead of a status.
  EXPECT_EQ(site::answer_error_text(site::Failure{std::nullopt, "refused"}),
            "Could not reach " + site::display_name() + ". Check your internet connection.");
  const std::string unreadable =
      site::display_name() + " sent an answer this app did not understand.";
  EXPECT_EQ(site::unreadable_answer_text(), unreadable);

  site::Response answer;
  answer.status = 200;
  answer.body = R"({"token":"t"})";
  // answer_as runs the reader on the body and replaces the reader's own error with the generic
  // unreadable text; here user is missing.
  auto bad = site::answer_as(answer, site::read_linked);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), unreadable);
  answer.body = R"({"token":"t","user":"u"})";
  auto good = site::answer_as(answer, site::read_linked);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->user, "u");
}

}  // namespace
