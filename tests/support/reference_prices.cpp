/*
 * Reads a JSON prices record (house, at, and prices mapping ids to lists of natural numbers) in
 * two separate ways, and renders a record as one Lua-style line. reference_read_prices drives the
 * SAX Reader, turning an overflowing number inside a skipped member into 0 and parsing again;
 * rules_read_prices walks the same shape with base::JsonReader. Both refuse a member given twice
 * and keep the last list of a repeated id.
 */
#include "support/reference_prices.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "wow/sync_app.h"

namespace testing_support {

namespace {

using json = nlohmann::json;

// The record reader reduced to the prices record: members judged as the
// parser meets them, unknown ones skipped whatever they hold.
class Reader : public nlohmann::json_sax<json> {
 public:
  explicit Reader(ReferencePrices& out) : out_(out) {}

  // failed is set by any refused event; lone_surrogate and the overflow fields are filled only by
  // parse_error, for reference_read_prices to read after a failed parse.
  bool failed = false;
  bool lone_surrogate = false;
  std::optional<std::size_t> overflow_end;
  std::size_t overflow_length = 0;

  // Only non-negative integers arrive through number_unsigned as natural, so negatives, floats and
  // booleans can fill neither a list nor at.
  bool null() override { return scalar(Kind::null); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::other); }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Kind::natural);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Kind::string);
  }
  bool binary(binary_t&) override { return fail(); }

  // The first object becomes the record and a later top-level one is refused; at record level an
  // object opens prices or starts skipping an unknown member.
  bool start_object(std::size_t) override {
    switch (frame_) {
      case Frame::none:
        if (started_) return fail();
        started_ = true;
        frame_ = Frame::record;
        return true;
      case Frame::skip:
        ++depth_;
        return true;
      case Frame::record:
        if (member_ == Member::unknown) return start_skip();
        if (member_ != Member::prices) return fail();
        frame_ = Frame::prices;
        return true;
      default:
        return fail();
    }
  }
  // Inside prices a key names the list that follows; at record level seen_ counts each known
  // member, so a second house, at or prices fails.
  bool key(string_t& name) override {
    if (frame_ == Frame::prices) {
      id_ = name;
    } else if (frame_ == Frame::record) {
      member_ = name == "house"    ? Member::house
                : name == "at"     ? Member::at
                : name == "prices" ? Member::prices
                                   : Member::unknown;
      if (member_ != Member::unknown && seen_[static_cast<int>(member_)]++) return fail();
    }
    return true;
  }
  bool end_object() override {
    if (frame_ == Frame::skip) return end_skip();
    frame_ = frame_ == Frame::prices ? Frame::record : Frame::none;
    return true;
  }
  bool start_array(std::size_t) override {
    switch (frame_) {
      case Frame::skip:
        ++depth_;
        return true;
      case Frame::record:
        return member_ == Member::unknown ? start_skip() : fail();
      case Frame::prices:
        // operator[] creates the id's list if new, and list_ keeps pointing at it until end_array.
        list_ = &out_.prices[id_];
        list_->clear();  // a repeated id keeps its last list
        frame_ = Frame::list;
        return true;
      default:
        return fail();
    }
  }
  bool end_array() override {
    if (frame_ == Frame::skip) return end_skip();
    frame_ = Frame::prices;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) override {
    // Id 406 is the library's error for a number too large to store; it is kept only inside a
    // skipped value or at an unknown member, the only places the caller may replace the number.
    if (e.id == 406 &&
        (frame_ == Frame::skip || (frame_ == Frame::record && member_ == Member::unknown))) {
      overflow_end = position;
      overflow_length = token.size();
    }
    if (e.id == 101 && std::string_view(e.what()).find("surrogate") != std::string_view::npos)
      lone_surrogate = true;
    return fail();
  }

 private:
  enum class Kind { null, natural, string, other };
  enum class Frame { none, record, skip, prices, list };
  enum class Member { house, at, prices, unknown };

  bool fail() {
    failed = true;
    return false;
  }
  bool start_skip() {
    frame_ = Frame::skip;
    depth_ = 1;
    return true;
  }
  bool end_skip() {
    // depth_ counts the skipped value's nested objects and arrays; at zero the record frame
    // resumes with no member pending.
    if (--depth_ == 0) frame_ = Frame::record;
    if (frame_ == Frame::record) member_ = Member::unknown;
    return true;
  }
  bool scalar(Kind kind) {
    switch (frame_) {
      case Frame::skip:
        return true;
      case Frame::list:
        if (kind != Kind::natural) return fail();
        list_->push_back(number_);
        return true;
      case Frame::record:
        break;
      default:
        return fail();
    }
    // A scalar at record level consumes the pending member: house takes a string or null, at a
    // natural, unknown is dropped, prices fails.
    const Member m = member_;
    member_ = Member::unknown;
    switch (m) {
      case Member::unknown:
        return true;
      case Member::house:
        if (kind == Kind::null) {
          out_.house.reset();
          return true;
        }
        if (kind != Kind::string) return fail();
        out_.house = std::move(*text_);
        return true;
      case Member::at:
        if (kind != Kind::natural) return fail();
        out_.at = number_;
        return true;
      default:
        return fail();
    }
  }

  ReferencePrices& out_;
  Frame frame_ = Frame::none;
  Member member_ = Member::unknown;
  int seen_[3] = {0, 0, 0};
  bool started_ = false;
  std::size_t depth_ = 0;
  std::string id_;
  std::vector<std::uint64_t>* list_ = nullptr;
  std::uint64_t number_ = 0;
  string_t* text_ = nullptr;
};

void append_number(std::string& out, std::uint64_t value) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

}  // namespace

std::optional<ReferencePrices> reference_read_prices(const std::string& body,
                                                     ReferenceLimit* limit) {
  // limit is set again only for a lone surrogate or too many overflows.
  if (limit) *limit = ReferenceLimit::none;
  // A body beginning with a UTF-8 byte-order mark is refused outright.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::string_view rest = body;
  std::string patched;
  for (int attempt = 0;; ++attempt) {
    ReferencePrices out;
    Reader reader(out);
    if (json::sax_parse(rest.begin(), rest.end(), &reader)) return out;
    if (reader.lone_surrogate && limit) *limit = ReferenceLimit::lone_surrogate;
    // The token must fit before its end, which keeps start below from wrapping.
    if (!reader.overflow_end || reader.overflow_length > *reader.overflow_end) return std::nullopt;
    // After 64 patched rereads, 65 parses in all, the body is given up.
    if (attempt == 64) {
      if (limit) *limit = ReferenceLimit::overflow;
      return std::nullopt;
    }
    // Set the overflowing number aside and read again. The parser stopped at
    // the overflow before looking past the number: a number that goes on there
    // ("1e400e5") was never one, and the first build read it as 0e5 (mended
    // here, as the current reader refuses it).
    if (rest.size() > *reader.overflow_end &&
        std::string_view("0123456789.eE+-").find(rest[*reader.overflow_end]) != std::string::npos)
      return std::nullopt;
    // Example: overflow_end 10 with a 5-byte token gives start 5, so bytes 5 to 9 become "0".
    const std::size_t start = *reader.overflow_end - reader.overflow_length;
    patched =
        std::string(rest.substr(0, start)) + "0" + std::string(rest.substr(*reader.overflow_end));
    rest = patched;
  }
}

// Keeps ids that wow::parse_item_id accepts with a list starting nonzero, at most four numbers
// each and wow::kMaxPriceEntries entries. Example: at 5 and {"12":[3,4,5,6,7]} give p =
// {[12]={3,4,5,6},}.
std::string reference_prices_line(const ReferencePrices& prices) {
  std::string line = "VarnokPrices = { at = ";
  append_number(line, prices.at);
  line += ", house = \"";
  line += wow::filter_house(prices.house.value_or(""));
  line += "\", p = {";
  std::size_t written = 0;
  for (const auto& [id_text, numbers] : prices.prices) {
    if (written == wow::kMaxPriceEntries) break;
    auto id = wow::parse_item_id(id_text);
    if (!id || numbers.empty() || numbers.front() == 0) continue;
    line += '[';
    append_number(line, *id);
    line += "]={";
    std::size_t count = std::min<std::size_t>(numbers.size(), 4);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) line += ',';
      append_number(line, numbers[i]);
    }
    line += "},";
    ++written;
  }
  line += "} }\n";
  return line;
}

// Unknown or non-text keys are skipped at record level, but a non-text id inside prices fails.
std::optional<ReferencePrices> rules_read_prices(const std::string& body) {
  using Kind = base::JsonReader::Kind;
  base::JsonReader r(body);
  ReferencePrices out;
  bool seen_house = false, seen_at = false, seen_prices = false;
  auto once = [&r](bool& seen) { return !std::exchange(seen, true) || r.fail("given twice"); };
  const bool read = r.read_object([&](const base::JsonKey& key) {
    if (key.valid && key.text == "house") {
      if (!once(seen_house)) return false;
      if (r.next() == Kind::null) {
        out.house.reset();
        return r.read_null();
      }
      return r.read_string(out.house.emplace());
    }
    if (key.valid && key.text == "at") return once(seen_at) && r.read_unsigned(out.at);
    if (!key.valid || key.text != "prices") return r.skip_value();
    return once(seen_prices) && r.read_object([&](const base::JsonKey& id) {
      if (!id.valid) return r.fail("an id that is no text");
      std::vector<std::uint64_t>& list = out.prices[id.text];
      list.clear();  // a repeated id keeps its last list
      return r.read_array([&] { return r.read_unsigned(list.emplace_back()); });
    });
  });
  // The result counts only when the object read and finish both succeed.
  if (!read || !r.finish()) return std::nullopt;
  return out;
}

}  // namespace testing_support
