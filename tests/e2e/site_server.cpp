// The loopback test site as a program, for the end-to-end test. It prints
// {"base": ...} once listening, then one JSON line per request received. The
// upload key is never printed: a request's Authorization header is only
// compared with "Bearer $VEDE_E2E_KEY". It ends when its standard input closes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_site.h"

using testing_support::json_reply;
using testing_support::Reply;

namespace {

void print(const nlohmann::json& line) {
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* key = std::getenv("VEDE_E2E_KEY");
  const std::string bearer = std::string("Bearer ") + (key ? key : "");
  testing_support::TestSite site;
  Reply version;
  version.body = "1.0.0\n";
  site.answer("/static/downloads/version.txt", version);
  site.answer("/api/v1/vivure/upload", json_reply(200, R"({"new":3})"));
  site.answer("/api/v1/sync/prices",
              json_reply(200, R"({"house":"Test \"House\"","at":1700000000,)"
                              R"("prices":{"123":[45,67,8,9,12],"7":[1],"x":[2]}})"));
  print({{"base", site.base()}});

  // Standard input closing ends the site.
  std::thread([] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();

  std::size_t seen = 0;
  for (;;) {
    auto requests = site.requests();
    for (; seen < requests.size(); ++seen) {
      const auto& r = requests[seen];
      print({{"method", r.method},
             {"path", r.path},
             {"bearer_ok", r.header("Authorization") == bearer},
             {"has_authorization", r.has_header("Authorization")},
             {"content_type", r.header("Content-Type")},
             {"user_agent", r.header("User-Agent")},
             {"body", r.body}});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
