// The prices reader and writer against the ones first built (kept in
// tests/support as the reference): the same bodies accepted, the same record
// read, and byte for byte the same line written into SyncApp.lua. The one
// intended difference: a NUL byte after the value, which the reference took
// for the end of the body.
#include "fuzz/check.h"
#include "site/prices.h"
#include "support/reference_prices.h"
#include "wow/sync_app.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = fuzz::text_of(data, size);
  auto read = site::read_prices(body);
  const site::Prices* prices = read ? &*read : nullptr;
  bool overflow_refusal = false;
  auto reference = testing_support::reference_read_prices(body, &overflow_refusal);
  const bool has_nul = body.find('\0') != std::string::npos;

  if (!prices) {
    FUZZ_CHECK(!reference || has_nul);
    return 0;
  }
  FUZZ_CHECK(!has_nul);
  if (!reference) {
    // The reference gives up after 64 numbers beyond a double's range.
    FUZZ_CHECK(overflow_refusal);
    return 0;
  }
  FUZZ_CHECK(prices->house == reference->house);
  FUZZ_CHECK(prices->at == reference->at);
  FUZZ_CHECK(prices->items.size() == reference->prices.size());
  auto it = reference->prices.begin();
  for (const site::PriceItem& item : prices->items) {
    FUZZ_CHECK(prices->id(item) == it->first);
    FUZZ_CHECK(prices->numbers(item) == it->second);
    FUZZ_CHECK(item.count == it->second.size());
    ++it;
  }
  std::string line;
  wow::append_prices_line(line, *prices);
  FUZZ_CHECK(line == testing_support::reference_prices_line(*reference));
  return 0;
}
