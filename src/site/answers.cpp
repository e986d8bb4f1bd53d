/*
 * Turns the site's JSON answer bodies into records and builds the failure texts shown to the user.
 * Each public reader gives read_into a table of Fields pointing into a fresh record. read_fields
 * matches member names against that table, and read_member stores each value by its target type,
 * going one level deeper for a Loot target. Any refusal carries the reader's own failure text.
 */
#include "site/answers.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "site/http.h"

namespace site {

namespace {

// Where a member's value goes; its type decides which JSON values fit.
struct Loot {
  LootSummary* target;
};
using Target = std::variant<std::uint64_t*, bool*, std::string*, std::optional<std::string>*, Loot>;

struct Field {
  std::string_view name;
  Target target;
  bool required = false;
  // Marks a member already taken in this object, so a repeat is refused; each read builds a new
  // table, so the flag never carries over.
  bool seen = false;
};

std::vector<Field> loot_fields(LootSummary& l) {
  return {{"on", &l.on}, {"sources", &l.sources}};
}

bool read_fields(base::JsonReader& r, std::vector<Field>& fields);

// Reads a member's value into its target; the target's type decides which
// JSON values fit (integer, unsigned and float are told apart).
bool read_member(base::JsonReader& r, Field& f) {
  using Kind = base::JsonReader::Kind;
  const Kind kind = r.next();
  auto wrong = [&] {
    return r.fail("member \"" + std::string(f.name) + "\" has the wrong kind of value");
  };
  return std::visit(
      [&](auto target) {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, std::uint64_t*>) {
          return kind == Kind::number ? r.read_unsigned(*target) : wrong();
        } else if constexpr (std::is_same_v<T, bool*>) {
          return kind == Kind::boolean ? r.read_bool(*target) : wrong();
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return kind == Kind::string ? r.read_string(*target) : wrong();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>*>) {
          // null leaves the optional empty, as the record starts from defaults and a repeat is
          // refused.
          if (kind == Kind::null) return r.read_null();
          // emplace() gives an empty string to read into, so any string, even "", yields a value.
          return kind == Kind::string ? r.read_string(target->emplace()) : wrong();
        } else {
          static_assert(std::is_same_v<T, Loot>);
          if (kind != Kind::object) return wrong();
          // The nested object gets its own table with fresh flags and no required member, so {}
          // leaves on false and sources 0.
          std::vector<Field> loot = loot_fields(*target.target);
          return read_fields(r, loot);
        }
      },
      f.target);
}

// Reads one object into the fields of a record: a record member seen twice, a
// value of the wrong kind or a missing required member refuses it. Members of
// other names are skipped whatever they hold.
bool read_fields(base::JsonReader& r, std::vector<Field>& fields) {
  bool read = r.read_object([&](const base::JsonKey& key) {
    auto it = fields.end();
    if (key.valid)
      it = std::find_if(fields.begin(), fields.end(),
                        [&](const Field& f) { return f.name == key.text; });
    if (it == fields.end()) return r.skip_value();
    // Only table members are checked for repeats; an unknown name, or a key that is not valid, is
    // skipped every time.
    if (it->seen) return r.fail("member \"" + key.text + "\" given twice");
    it->seen = true;
    return read_member(r, *it);
  });
  if (!read) return false;
  // Checked only after the whole object read, so a missing member is reported only when the rest
  // was acceptable.
  for (const Field& f : fields)
    if (f.required && !f.seen) return r.fail("member \"" + std::string(f.name) + "\" missing");
  return true;
}

base::Result<void> read_record(std::string_view body, std::vector<Field> fields) {
  base::JsonReader reader(body);
  // Both the object and reader.finish() must succeed; either failure gives the reader's failure
  // text.
  if (read_fields(reader, fields) && reader.finish()) return {};
  return base::fail(reader.failure());
}

template <typename T>
base::Result<T> read_into(std::string_view body, std::vector<Field> (*fields)(T&)) {
  T record;
  if (auto read = read_record(body, fields(record)); !read) return base::fail(read.error());
  return record;
}

}  // namespace

base::Result<UploadResult> read_upload_result(const std::string& body) {
  // A lambda that captures nothing converts to the function pointer read_into takes. Nothing here
  // is required, so {} gives zeros and an empty addon_version.
  return read_into<UploadResult>(body, [](UploadResult& r) {
    return std::vector<Field>{{"new", &r.new_count},
                              {"loot", Loot{&r.loot}},
                              {"total", &r.total},
                              {"addon_version", &r.addon_version}};
  });
}

base::Result<Linked> read_linked(const std::string& body) {
  return read_into<Linked>(body, [](Linked& r) {
    // user and token must be present; name may be absent and then stays empty.
    return std::vector<Field>{
        {"user", &r.user, true}, {"name", &r.name}, {"token", &r.token, true}};
  });
}

base::Result<CodeStart> read_code_start(const std::string& body) {
  return read_into<CodeStart>(body, [](CodeStart& r) {
    return std::vector<Field>{{"user_code", &r.user_code, true},
                              {"verify_url", &r.verify_url, true}};
  });
}

base::Result<ErrorBody> read_error_body(const std::string& body) {
  return read_into<ErrorBody>(body, [](ErrorBody& r) {
    return std::vector<Field>{{"error", &r.error}};
  });
}

std::string answer_error_text(const Failure& failure) {
  if (!failure.answer)
    return "Could not reach " + display_name() + ". Check your internet connection.";
  const Response& answer = *failure.answer;
  std::string text;
  // The body is used only when it arrived whole and within kErrorBodyLimit; otherwise text stays
  // empty.
  if (!answer.body_error && !answer.body_over_limit && answer.body.size() <= kErrorBodyLimit)
    text = base::lossy_utf8(answer.body);
  auto read = read_error_body(text);
  // A non-empty error member wins; otherwise status 503 gives "<display name> answered with error
  // 503."
  if (read && !read->error.empty()) return read->error;
  return display_name() + " answered with error " + std::to_string(answer.status) + ".";
}

std::string unreadable_answer_text() {
  return display_name() + " sent an answer this app did not understand.";
}

}  // namespace site
