// The site's JSON answer records, their strict readers, and the texts that tell
// the user how a request failed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
// The same for a received answer: a body that was not read whole (broken off,
// timed out, or cut at the request's body_limit) is unreadable.
base::Result<UploadResult> read_upload_result(const Response& answer);
base::Result<Linked> read_linked(const Response& answer);
base::Result<CodeStart> read_code_start(const Response& answer);

// The failure text of a request that got no answer or an answer >= 400.
std::string answer_error_text(const Failure& failure);
// "<display name> sent an answer this app did not understand."
std::string unreadable_answer_text();
// The Linked unchanged, or the unreadable-answer text for a read failure.
base::Result<Linked> map_unreadable_answer(const base::Result<Linked>& read);

}  // namespace site
