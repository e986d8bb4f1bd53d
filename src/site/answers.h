// The site's JSON answer records, their strict readers, and the texts that tell
// the user how a request failed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "site/http.h"

namespace site {

struct LootSummary {
  bool on = false;
  std::uint64_t sources = 0;
};

struct UploadResult {
  std::uint64_t new_count = 0;  // JSON member "new"
  LootSummary loot;
  std::uint64_t total = 0;
  std::string addon_version;
};

struct Linked {
  std::string user;
  std::string name;
  std::string token;
};

struct CodeStart {
  std::string user_code;
  std::string verify_url;
};

struct ErrorBody {
  std::string error;
};

// A reader's failure text is its own description of what it refused, never
// shown to the user.
base::Result<UploadResult> read_upload_result(const std::string& body);
base::Result<Linked> read_linked(const std::string& body);
base::Result<CodeStart> read_code_start(const std::string& body);
base::Result<ErrorBody> read_error_body(const std::string& body);
// The failure text of a request that got no answer or an answer >= 400.
std::string answer_error_text(const Failure& failure);
// "<display name> sent an answer this app did not understand."
std::string unreadable_answer_text();

// What a request that expects a record makes of what came back: the record
// `read` finds in the answer's body, or a text for the user. A failure gives
// answer_error_text; a body that was not read whole (broken off, timed out,
// or cut at the request's body_limit) or that `read` refuses gives the
// unreadable-answer text.
template <typename T>
base::Result<T> answer_as(const std::variant<Response, Failure>& sent,
                          base::Result<T> (*read)(const std::string& body)) {
  if (const auto* failure = std::get_if<Failure>(&sent))
    return base::fail(answer_error_text(*failure));
  const Response& answer = std::get<Response>(sent);
  if (answer.body_error || answer.body_over_limit) return base::fail(unreadable_answer_text());
  auto record = read(answer.body);
  if (!record) return base::fail(unreadable_answer_text());
  return record;
}

}  // namespace site
