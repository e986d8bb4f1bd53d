// Every reader of the site's answers, and the failure text, over arbitrary
// bodies. Besides crashes and sanitizer reports, a body that a reader accepts
// must be one JSON object as the JSON library parses it, and every member the
// reader took must hold what the library sees there; a body with a NUL byte is
// never accepted.
#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "site/answers.h"
#include "site/prices.h"

namespace {

using json = nlohmann::json;

// Whether the body holds a surrogate escape, paired or not.
bool has_surrogate_escape(const std::string& body) {
  for (std::size_t at = body.find("\\u"); at != std::string::npos; at = body.find("\\u", at + 1))
    if (at + 3 < body.size() && (body[at + 2] == 'd' || body[at + 2] == 'D') &&
        std::strchr("89abcdefABCDEF", body[at + 3]) && body[at + 3] != '\0')
      return true;
  return false;
}

// The library's own parse; none where the readers accept more than the library
// by design: a number beyond a double's range or a lone surrogate escape
// inside a skipped value, which the readers never decode.
std::optional<json> library_parse(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::out_of_range&) {
    return std::nullopt;
  } catch (const json::parse_error&) {
    if (has_surrogate_escape(body)) return std::nullopt;
    throw;  // the reader accepted what the library refuses
  }
}

std::uint64_t unsigned_member(const json& j, const char* name) {
  if (!j.contains(name)) return 0;
  FUZZ_CHECK(j[name].is_number_unsigned());
  return j[name].get<std::uint64_t>();
}

std::string text_member(const json& j, const char* name) {
  if (!j.contains(name)) return {};
  FUZZ_CHECK(j[name].is_string());
  return j[name].get<std::string>();
}

template <typename T>
const T* accepted(const base::Result<T>& r) {
  return r ? &*r : nullptr;
}

void check_upload_result(const std::string& body) {
  auto read = site::read_upload_result(body);
  const auto* r = accepted(read);
  if (!r) return;
  auto j = library_parse(body);
  if (!j) return;
  FUZZ_CHECK(j->is_object());
  FUZZ_CHECK(r->new_count == unsigned_member(*j, "new"));
  FUZZ_CHECK(r->total == unsigned_member(*j, "total"));
  FUZZ_CHECK(r->addon_version == text_member(*j, "addon_version"));
  if (j->contains("loot")) {
    const json& loot = (*j)["loot"];
    FUZZ_CHECK(loot.is_object());
    FUZZ_CHECK(r->loot.sources == unsigned_member(loot, "sources"));
    if (loot.contains("on")) {
      FUZZ_CHECK(loot["on"].is_boolean() && r->loot.on == loot["on"].get<bool>());
    } else {
      FUZZ_CHECK(!r->loot.on);
    }
  } else {
    FUZZ_CHECK(!r->loot.on && r->loot.sources == 0);
  }
}

void check_linked(const std::string& body) {
  auto read = site::read_linked(body);
  const bool ok = accepted(read) != nullptr;
  site::Response answer;
  answer.body = body;
  FUZZ_CHECK(site::answer_as(answer, site::read_linked).ok() == ok);
  if (!ok) return;
  auto j = library_parse(body);
  if (!j) return;
  FUZZ_CHECK(j->contains("token") && j->contains("user"));
  FUZZ_CHECK(accepted(read)->token == text_member(*j, "token"));
  FUZZ_CHECK(accepted(read)->user == text_member(*j, "user"));
  FUZZ_CHECK(accepted(read)->name == text_member(*j, "name"));
}

void check_code_start(const std::string& body) {
  auto read = site::read_code_start(body);
  const auto* r = accepted(read);
  if (!r) return;
  auto j = library_parse(body);
  if (!j) return;
  FUZZ_CHECK(r->user_code == text_member(*j, "user_code"));
  FUZZ_CHECK(r->verify_url == text_member(*j, "verify_url"));
}

void check_prices(const std::string& body) {
  auto read = site::read_prices(body);
  const auto* r = accepted(read);
  if (!r) return;
  auto j = library_parse(body);
  if (!j) return;
  FUZZ_CHECK(r->at == unsigned_member(*j, "at"));
  if (j->contains("house") && !(*j)["house"].is_null()) {
    FUZZ_CHECK(r->house == (*j)["house"].get<std::string>());
  } else {
    FUZZ_CHECK(!r->house);
  }
  if (!j->contains("prices")) {
    FUZZ_CHECK(r->items.empty());
    return;
  }
  // The library keeps a repeated id's last value, as the reader must.
  const json& prices = (*j)["prices"];
  FUZZ_CHECK(prices.is_object() && prices.size() == r->items.size());
  for (const site::PriceItem& item : r->items) {
    const std::string id(r->id(item));
    FUZZ_CHECK(prices.contains(id));
    FUZZ_CHECK(prices[id].get<std::vector<std::uint64_t>>() == r->numbers(item));
  }
}

void check_failure_text(const std::string& body) {
  site::Response answer;
  answer.status = 503;
  answer.body = body;
  const std::string text = site::answer_error_text(site::Failure{answer, "status"});
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(base::is_valid_utf8(text));
  auto error = site::read_error_body(base::lossy_utf8(body));
  if (const auto* e = accepted(error); e && !e->error.empty()) FUZZ_CHECK(text == e->error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = fuzz::text_of(data, size);
  // A NUL byte ends nothing: no JSON text holds one.
  if (body.find('\0') != std::string::npos)
    FUZZ_CHECK(!accepted(site::read_upload_result(body)) && !accepted(site::read_prices(body)));
  check_upload_result(body);
  check_linked(body);
  check_code_start(body);
  check_prices(body);
  check_failure_text(body);
  return 0;
}
