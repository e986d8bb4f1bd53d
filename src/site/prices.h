// The prices answer and its reader. The record is flat: the items point into
// one copy of the answer, so writing them out is copying bytes, and 15,000
// items cost one sort rather than 15,000 tree insertions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace site {

// One member of `prices`: slices of Prices::text.
struct PriceItem {
  std::size_t id = 0;  // the id text, escapes decoded
  std::size_t id_size = 0;
  std::size_t list = 0;       // from the first number's first digit to the last number's end
  std::size_t list_size = 0;  // 0 for an empty list
  std::size_t head_size = 0;  // of the list, up to the end of its fourth number
  std::size_t count = 0;      // numbers in the list
  bool spaced = false;        // JSON white space within the head
};

struct Prices {
  std::optional<std::string> house;
  std::uint64_t at = 0;
  // Ascending byte order of the id text, each id once: a repeated id keeps its last list.
  std::vector<PriceItem> items;
  // The answer as received, eight NUL bytes, then the ids that held escapes,
  // decoded.
  std::string text;

  std::string_view id(const PriceItem& item) const { return {text.data() + item.id, item.id_size}; }
  // The list's numbers written as in the answer (canonical decimal), separated by
  // "," and possibly JSON white space.
  std::string_view list(const PriceItem& item) const {
    return {text.data() + item.list, item.list_size};
  }
  std::vector<std::uint64_t> numbers(const PriceItem& item) const;
};

base::Result<Prices> read_prices(const std::string& body);

}  // namespace site
