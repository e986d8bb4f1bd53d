// Linking with a code, start_linking and the end of every linking, against the
// loopback test site, the fake shell and (where named) the real Secret Service.
#include <gtest/gtest.h>

#include <system_error>

#include "main/link_fixture.h"
#include "main/settings.h"
#include "site/pkce.h"

namespace {

using namespace link_test;

const std::string kCode = "WXYZ-1234";

std::string code_start(const std::string& verify_url) {
  return R"({"user_code":")" + kCode + R"(","verify_url":")" + verify_url + R"("})";
}

class CodeLinking : public LinkFixture {
 protected:
  std::string verify_url = site.base() + "/verify?code=" + kCode;
  void answer_start() { site.answer(kStart, json_reply(200, code_start(verify_url))); }
};

TEST_F(CodeLinking, LinksAfterTwoWaitsAndStoresTheKey) {
  answer_start();
  site.answer_sequence(
      kToken, {json_reply(202, ""), json_reply(202, "not read"),
               json_reply(200, std::string(R"({"user":"ana","name":"Box","token":")") + kNewKey +
                                   R"("})")});
  edit([](vede::AppState& s) { s.error = "an old error"; });

  link(true);

  // The start request: compact JSON, the challenge and the device name.
  auto starts = site.requests_to(kStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].method, "POST");
  EXPECT_EQ(starts[0].header("Content-Type"), "application/json");
  auto start_body = nlohmann::json::parse(starts[0].body);
  const std::string challenge = start_body.value("challenge", "");
  ASSERT_EQ(challenge.size(), 43u);
  EXPECT_EQ(starts[0].body, R"({"challenge":")" + challenge + R"(","name":"Test Box"})");

  // Three polls, 3 s apart, each with the code as sent and the pair's verifier.
  auto polls = site.requests_to(kToken);
  ASSERT_EQ(polls.size(), 3u);
  const std::string verifier = nlohmann::json::parse(polls[0].body).value("verifier", "");
  ASSERT_EQ(verifier.size(), 64u);
  EXPECT_EQ(site::pkce_challenge(verifier), challenge);
  for (const auto& poll : polls) {
    EXPECT_EQ(poll.method, "POST");
    EXPECT_EQ(poll.header("Content-Type"), "application/json");
    EXPECT_EQ(poll.body, R"({"user_code":")" + kCode + R"(","verifier":")" + verifier + R"("})");
  }
  EXPECT_EQ(clock->sleeps, 3);
  EXPECT_EQ(clock->ms, 9000);
  EXPECT_EQ(fake_shell::opened_urls(app), std::vector<std::string>{verify_url});
  EXPECT_TRUE(fake_shell::urls_awaited(app).empty()) << "the opener's verdict is not waited for";

  // The key in the password store and the state; the account name saved.
  vede::AppState s = state();
  EXPECT_FALSE(s.linking);
  EXPECT_EQ(s.link_code, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.upload_key == std::optional<std::string>(kNewKey)) << "upload key not replaced";
  EXPECT_EQ(s.config.account_name, "ana");
  EXPECT_EQ(s.config.device, "Test Box");
  EXPECT_EQ(vede::load_settings(s.settings_path), s.config);
  EXPECT_TRUE(fake_shell::stored_key(app) == kNewKey)
      << "the password store does not hold the new key";

  // Window shown; status pushed at the start, with the code, at the end.
  EXPECT_TRUE(fake_shell::window(app, "main")->visible);
  auto events = status_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["linking"], true);
  EXPECT_EQ(events[0]["link_code"], nullptr);
  EXPECT_EQ(events[0]["error"], nullptr);
  EXPECT_EQ(events[1]["linking"], true);
  EXPECT_EQ(events[1]["link_code"], kCode);
  EXPECT_EQ(events[2]["linking"], false);
  EXPECT_EQ(events[2]["linked"], true);
  EXPECT_EQ(events[2]["link_code"], nullptr);
  EXPECT_EQ(events[2]["account_name"], "ana");
  EXPECT_EQ(events[2]["error"], nullptr);

  // Then one forced pass with the new key, without a notification.
  EXPECT_TRUE(uploaded_once_with(kNewKey)) << "no single forced upload with the new key";
  EXPECT_TRUE(fake_shell::notifications(app).empty());
}

TEST_F(CodeLinking, EveryFailureKeepsTheEarlierKey) {
  const std::string unreadable = site::unreadable_answer_text();
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string error;
    std::size_t polls;
    bool code_shown;
  };
  const std::vector<Case> cases = {
      {"cancel during the start request",
       [&] {
         site.answer_with(kStart, [&](const testing_support::ReceivedRequest&) {
           shared->cancel_linking = true;
           return json_reply(200, code_start(verify_url));
         });
       },
       "Linking was cancelled.", 0, true},
      {"the site never finishes",
       [&] {
         answer_start();
         site.answer(kToken, json_reply(202, ""));
       },
       "The code ran out of time. Try again.",
       // 600 s exactly do not count: the poll that starts at 600 s is made.
       201, true},
      {"a poll refused with the site's text",
       [&] {
         answer_start();
         site.answer_sequence(kToken, {json_reply(202, ""),
                                       json_reply(400, R"({"error":"That code has expired."})")});
       },
       "That code has expired.", 2, true},
      {"a poll answered without a Linked",
       [&] {
         answer_start();
         site.answer(kToken, json_reply(200, R"({"token":"vvk_x"})"));
       },
       unreadable, 1, true},
      {"the start refused without a text",
       [&] { site.answer(kStart, json_reply(503, "<html>busy</html>")); },
       site::display_name() + " answered with error 503.", 0, false},
      {"the start answered without a code",
       [&] { site.answer(kStart, json_reply(200, R"({"user_code":"A"})")); }, unreadable, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.script();
    link(true);
    expect_failed_with(c.error);
    EXPECT_EQ(site.requests_to(kToken).size(), c.polls);
    EXPECT_EQ(fake_shell::opened_urls(app).size(), c.code_shown ? 1u : 0u);
    bool shown = false;
    for (const auto& e : status_events()) shown = shown || e["link_code"] == kCode;
    EXPECT_EQ(shown, c.code_shown);
  }
}

// The verification address comes from the network: only web addresses reach
// the opener, and the linking goes on either way.
TEST_F(CodeLinking, OnlyAWebAddressIsOpened) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"file:///etc/passwd", false},
      {"x-scheme-handler:run", false},
      {"HTTPS://example.test/verify", true},
  };
  for (const auto& [url, opened] : cases) {
    SCOPED_TRACE(url);
    reset();
    site.answer(kStart, json_reply(200, code_start(url)));
    site.answer(kToken, json_reply(400, R"({"error":"no"})"));
    link(true);
    EXPECT_EQ(fake_shell::opened_urls(app).size(), opened ? 1u : 0u);
    EXPECT_EQ(site.requests_to(kToken).size(), 1u);
    EXPECT_EQ(end_error(), "no");
  }
}

TEST_F(CodeLinking, TheLimitIsCountedOnTheMonotonicClockFromTheOpenedPage) {
  // Polls that take time of their own move the last poll earlier.
  answer_start();
  site.answer_with(kToken, [&](const testing_support::ReceivedRequest&) {
    clock->ms += 1000;
    return json_reply(202, "");
  });
  link(true);
  EXPECT_EQ(end_error(), "The code ran out of time. Try again.");
  // 150 turns of 4 s reach 600 s exactly, which still allows one more.
  EXPECT_EQ(site.requests_to(kToken).size(), 151u);
  EXPECT_EQ(clock->sleeps, 151);
}

TEST_F(CodeLinking, AKeyThatCannotBeStoredLeavesTheComputerAsItWas) {
  const std::string linked = std::string(R"({"user":"ana","token":")") + kNewKey + R"("})";
  struct Case {
    fake_shell::KeyStoreFailures failures;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.set = "the collection is locked"}, "Could not save the key: the collection is locked"},
      {{.open = "no service"}, "Could not open the system's password store: no service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    reset();
    answer_start();
    site.answer(kToken, json_reply(200, linked));
    fake_shell::set_key_store_failures(app, c.failures);
    link(true);
    fake_shell::set_key_store_failures(app, {});
    expect_failed_with(c.error);
  }
}

TEST_F(CodeLinking, ASecondStartWhileLinkingChangesNothing) {
  site.answer(kStart, json_reply(400, R"({"error":"no"})"));
  shared->cancel_linking = true;  // a cancel from before this linking
  threads->hold = true;
  vede::start_linking(app, shared, true);
  EXPECT_FALSE(shared->cancel_linking);
  EXPECT_TRUE(state().linking);
  EXPECT_EQ(state().config.device, "Test Box");
  EXPECT_EQ(status_events().size(), 1u);

  shared->cancel_linking = true;
  edit([](vede::AppState& s) {
    s.error = "kept";
    s.config.device = "Other";
  });
  vede::start_linking(app, shared, false);
  EXPECT_EQ(threads->started, 1);
  EXPECT_TRUE(shared->cancel_linking);
  EXPECT_EQ(state().error, "kept");
  EXPECT_EQ(state().config.device, "Other");
  EXPECT_EQ(status_events().size(), 1u);

  // The running linking goes on its own way, with a code.
  shared->cancel_linking = false;
  threads->release();
  threads->join();
  EXPECT_EQ(site.requests_to(kStart).size(), 1u);
  EXPECT_TRUE(fake_shell::opened_urls(app).empty());
  EXPECT_EQ(end_error(), "no");
}

TEST_F(CodeLinking, AThreadThatCannotStartEndsTheLinkingWithAText) {
  threads->fail_start = true;
  vede::start_linking(app, shared, true);

  vede::AppState s = state();
  EXPECT_FALSE(s.linking);
  EXPECT_EQ(s.error, "Linking failed: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(s.upload_key == std::optional<std::string>(kEarlierKey));
  EXPECT_EQ(vede::load_settings(s.settings_path).device, "Test Box");
  auto events = status_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["linking"], false);
  EXPECT_EQ(events[1]["error"], s.error.value());
  EXPECT_TRUE(site.requests().empty());

  // The next start links again.
  reset();
  threads->fail_start = false;
  site.answer(kStart, json_reply(400, R"({"error":"no"})"));
  link(true);
  EXPECT_EQ(end_error(), "no");
}

}  // namespace
