#include "site/answers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <type_traits>

#include "site/http.h"
#include "site/utf8.h"

namespace site {

namespace {

using json = nlohmann::json;
using PriceMap = std::map<std::string, std::vector<std::uint64_t>>;

// Where a member's value goes; its type decides which JSON values fit.
struct Loot {
  LootSummary* target;
};
using Target =
    std::variant<std::uint64_t*, bool*, std::string*, std::optional<std::string>*, Loot, PriceMap*>;

struct Field {
  std::string_view name;
  Target target;
  bool required = false;
  bool seen = false;
};

std::vector<Field> loot_fields(LootSummary& l) {
  return {{"on", &l.on}, {"sources", &l.sources}};
}

// Reads one JSON text into the fields of a record, judging every member as
// the parser meets it: a record member seen twice, a value of the wrong kind
// (integer, unsigned or float are told apart) or a missing required member
// stops the reading. Members of other names are skipped whatever they hold.
class RecordReader : public nlohmann::json_sax<json> {
 public:
  explicit RecordReader(std::vector<Field> root) : root_(std::move(root)) {}

  std::string failure;
  // Set when the parser refused an overflowing number inside a skipped value.
  std::optional<std::size_t> overflow_end;
  std::size_t overflow_length = 0;

  bool null() override { return scalar(Value::null); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return scalar(Value::boolean);
  }
  bool number_integer(number_integer_t) override { return scalar(Value::other); }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_value_ = v;
    return scalar(Value::unsigned_integer);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
  bool string(string_t& v) override {
    string_value_ = &v;
    return scalar(Value::string);
  }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override {
    if (stack_.empty()) {
      if (started_) return fail("more than one value");
      started_ = true;
      stack_.push_back(Frame{Frame::record, &root_});
      return true;
    }
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::skip:
        ++top.depth;
        return true;
      case Frame::record: {
        Field* f = top.pending;
        if (!f) return push_skip();
        top.pending = nullptr;
        if (auto* loot = std::get_if<Loot>(&f->target)) {
          loots_.push_back(loot_fields(*loot->target));
          stack_.push_back(Frame{Frame::record, &loots_.back()});
          return true;
        }
        if (auto* map = std::get_if<PriceMap*>(&f->target)) {
          stack_.push_back(Frame{Frame::prices});
          stack_.back().map = *map;
          return true;
        }
        return fail("member \"" + std::string(f->name) + "\" holds an object");
      }
      default:
        return fail("an object where numbers belong");
    }
  }

  bool key(string_t& name) override {
    Frame& top = stack_.back();
    if (top.kind == Frame::prices) {
      top.id = name;
    } else if (top.kind == Frame::record) {
      auto it = std::find_if(top.fields->begin(), top.fields->end(),
                             [&](const Field& f) { return f.name == name; });
      if (it == top.fields->end()) {
        top.pending = nullptr;
        top.skipping = true;
      } else {
        if (it->seen) return fail("member \"" + name + "\" given twice");
        it->seen = true;
        top.pending = &*it;
        top.skipping = false;
      }
    }
    return true;
  }

  bool end_object() override {
    Frame& top = stack_.back();
    if (top.kind == Frame::skip) return end_skip();
    if (top.kind == Frame::record) {
      for (const Field& f : *top.fields)
        if (f.required && !f.seen) return fail("member \"" + std::string(f.name) + "\" missing");
    }
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    if (stack_.empty()) return fail("not an object");
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::skip:
        ++top.depth;
        return true;
      case Frame::record:
        if (!top.pending) return push_skip();
        return fail("member \"" + std::string(top.pending->name) + "\" holds an array");
      case Frame::prices: {
        std::vector<std::uint64_t>& list = (*top.map)[top.id];
        list.clear();  // a repeated id keeps its last list
        stack_.push_back(Frame{Frame::price_list});
        stack_.back().list = &list;
        return true;
      }
      default:
        return fail("a nested array where numbers belong");
    }
  }

  bool end_array() override {
    if (stack_.back().kind == Frame::skip) return end_skip();
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) override {
    // The parser refuses numbers beyond a double's range even where the value
    // would only be skipped; let the caller retry without that number.
    if (e.id == 406 && skipping()) {
      overflow_end = position;
      overflow_length = token.size();
    }
    return fail(e.what());
  }

 private:
  enum class Value { null, boolean, unsigned_integer, string, other };
  struct Frame {
    enum Kind { record, skip, prices, price_list } kind;
    std::vector<Field>* fields = nullptr;
    Field* pending = nullptr;  // the record member whose value comes next
    bool skipping = false;     // the value that comes next is an unknown member's
    std::size_t depth = 1;     // of a skipped value
    PriceMap* map = nullptr;
    std::string id{};
    std::vector<std::uint64_t>* list = nullptr;
  };

  bool fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    return false;
  }

  bool skipping() const {
    return !stack_.empty() && (stack_.back().kind == Frame::skip ||
                               (stack_.back().kind == Frame::record && stack_.back().skipping));
  }

  bool push_skip() {
    stack_.back().skipping = false;
    stack_.push_back(Frame{Frame::skip});
    return true;
  }

  bool end_skip() {
    if (--stack_.back().depth == 0) stack_.pop_back();
    return true;
  }

  bool scalar(Value v) {
    if (stack_.empty()) return fail("not an object");
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::skip:
        return true;
      case Frame::price_list:
        if (v != Value::unsigned_integer) return fail("a price that is not an unsigned integer");
        top.list->push_back(unsigned_value_);
        return true;
      case Frame::prices:
        return fail("prices of \"" + top.id + "\" are not an array");
      case Frame::record:
        break;
    }
    Field* f = top.pending;
    top.pending = nullptr;
    if (!f) {
      top.skipping = false;
      return true;
    }
    bool fits = std::visit(
        [&](auto target) {
          using T = decltype(target);
          if constexpr (std::is_same_v<T, std::uint64_t*>) {
            if (v != Value::unsigned_integer) return false;
            *target = unsigned_value_;
          } else if constexpr (std::is_same_v<T, bool*>) {
            if (v != Value::boolean) return false;
            *target = bool_value_;
          } else if constexpr (std::is_same_v<T, std::string*>) {
            if (v != Value::string) return false;
            *target = std::move(*string_value_);
          } else if constexpr (std::is_same_v<T, std::optional<std::string>*>) {
            if (v == Value::null) {
              target->reset();
            } else {
              if (v != Value::string) return false;
              *target = std::move(*string_value_);
            }
          } else {
            return false;  // an object member given a plain value
          }
          return true;
        },
        f->target);
    if (!fits) return fail("member \"" + std::string(f->name) + "\" has the wrong kind of value");
    return true;
  }

  std::vector<Field> root_;
  std::deque<std::vector<Field>> loots_;  // stable addresses for nested records
  std::vector<Frame> stack_;
  bool started_ = false;
  bool bool_value_ = false;
  std::uint64_t unsigned_value_ = 0;
  string_t* string_value_ = nullptr;
};

// How often an overflowing number inside a skipped value is set aside before
// the answer counts as unreadable.
constexpr int kOverflowRetries = 64;

std::optional<ReadFailure> read_record(std::string_view body,
                                       const std::function<std::vector<Field>()>& fields) {
  // The parser would skip a byte-order mark; JSON text allows none.
  if (body.starts_with("\xEF\xBB\xBF")) return ReadFailure{"byte-order mark before the value"};
  std::string patched;
  for (int attempt = 0;; ++attempt) {
    RecordReader reader(fields());
    if (json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
    if (!reader.overflow_end || attempt == kOverflowRetries ||
        reader.overflow_length > *reader.overflow_end)
      return ReadFailure{reader.failure};
    std::size_t start = *reader.overflow_end - reader.overflow_length;
    patched =
        std::string(body.substr(0, start)) + "0" + std::string(body.substr(*reader.overflow_end));
    body = patched;
  }
}

template <typename T>
ReadResult<T> read_into(std::string_view body, const std::function<std::vector<Field>(T&)>& make) {
  T record;
  auto failed = read_record(body, [&] {
    record = T{};
    return make(record);
  });
  if (failed) return *failed;
  return record;
}

template <typename T>
ReadResult<T> read_answer(const Response& answer, ReadResult<T> (*reader)(const std::string&)) {
  if (answer.body_error) return ReadFailure{"body not read: " + *answer.body_error};
  if (answer.body_over_limit) return ReadFailure{"body longer than allowed"};
  return reader(answer.body);
}

}  // namespace

ReadResult<UploadResult> read_upload_result(const std::string& body) {
  return read_into<UploadResult>(body, [](UploadResult& r) {
    return std::vector<Field>{{"new", &r.new_count},
                              {"loot", Loot{&r.loot}},
                              {"total", &r.total},
                              {"addon_version", &r.addon_version}};
  });
}

ReadResult<Linked> read_linked(const std::string& body) {
  return read_into<Linked>(body, [](Linked& r) {
    return std::vector<Field>{
        {"user", &r.user, true}, {"name", &r.name}, {"token", &r.token, true}};
  });
}

ReadResult<CodeStart> read_code_start(const std::string& body) {
  return read_into<CodeStart>(body, [](CodeStart& r) {
    return std::vector<Field>{{"user_code", &r.user_code, true},
                              {"verify_url", &r.verify_url, true}};
  });
}

ReadResult<ErrorBody> read_error_body(const std::string& body) {
  return read_into<ErrorBody>(body, [](ErrorBody& r) {
    return std::vector<Field>{{"error", &r.error}};
  });
}

ReadResult<UploadResult> read_upload_result(const Response& answer) {
  return read_answer<UploadResult>(answer, &read_upload_result);
}
ReadResult<Linked> read_linked(const Response& answer) {
  return read_answer<Linked>(answer, &read_linked);
}
ReadResult<CodeStart> read_code_start(const Response& answer) {
  return read_answer<CodeStart>(answer, &read_code_start);
}

std::string answer_error_text(const Failure& failure) {
  if (!failure.answer)
    return "Could not reach " + display_name() + ". Check your internet connection.";
  const Response& answer = *failure.answer;
  std::string text;
  if (!answer.body_error && !answer.body_over_limit && answer.body.size() <= kErrorBodyLimit)
    text = lossy_utf8(answer.body);
  auto read = read_error_body(text);
  if (auto* body = std::get_if<ErrorBody>(&read); body && !body->error.empty()) return body->error;
  return display_name() + " answered with error " + std::to_string(answer.status) + ".";
}

std::string unreadable_answer_text() {
  return display_name() + " sent an answer this app did not understand.";
}

std::variant<Linked, std::string> map_unreadable_answer(const ReadResult<Linked>& read) {
  if (auto* linked = std::get_if<Linked>(&read)) return *linked;
  return unreadable_answer_text();
}

}  // namespace site
