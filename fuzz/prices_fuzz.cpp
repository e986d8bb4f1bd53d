// The prices reader and writer against the shared JSON reader and against the
// ones first built (kept in tests/support as the reference). With the shared
// reader: exactly the same bodies accepted, the same record read, and byte for
// byte the same line written into SyncApp.lua. With the first build: the same
// record and line wherever it accepted the body; the differences are its own
// faults and limits: a NUL byte after the value, taken for the end of the body;
// a lone surrogate escape in a skipped value or name, refused; more than 64
// numbers beyond a double's range in skipped values, refused.
#include "fuzz/check.h"
#include "site/prices.h"
#include "support/reference_prices.h"
#include "wow/sync_app.h"

namespace {

void check_same(const site::Prices& prices, const testing_support::ReferencePrices& other) {
  FUZZ_CHECK(prices.house == other.house);
  FUZZ_CHECK(prices.at == other.at);
  FUZZ_CHECK(prices.items.size() == other.prices.size());
  auto it = other.prices.begin();
  for (const site::PriceItem& item : prices.items) {
    FUZZ_CHECK(prices.id(item) == it->first);
    FUZZ_CHECK(prices.numbers(item) == it->second);
    FUZZ_CHECK(item.count == it->second.size());
    ++it;
  }
  std::string line;
  wow::append_prices_line(line, prices);
  FUZZ_CHECK(line == testing_support::reference_prices_line(other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using testing_support::ReferenceLimit;
  const std::string body = fuzz::text_of(data, size);
  auto read = site::read_prices(body);
  const site::Prices* prices = read ? &*read : nullptr;
  auto rules = testing_support::rules_read_prices(body);
  ReferenceLimit limit = ReferenceLimit::none;
  auto reference = testing_support::reference_read_prices(body, &limit);
  const bool has_nul = body.find('\0') != std::string::npos;

  FUZZ_CHECK(prices ? rules.has_value() : !rules.has_value());
  if (!prices) {
    FUZZ_CHECK(!reference || has_nul);
    return 0;
  }
  FUZZ_CHECK(!has_nul);
  check_same(*prices, *rules);
  if (reference) {
    check_same(*prices, *reference);
  } else {
    FUZZ_CHECK(limit != ReferenceLimit::none);
  }
  return 0;
}
