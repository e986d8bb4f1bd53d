// The prices step as it was first built, kept as the reference that the
// differential fuzz target and the benchmark hold the current one against: a
// reader on nlohmann's SAX parser into a std::map, and the line written from
// that map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ReferencePrices {
  std::optional<std::string> house;
  std::uint64_t at = 0;
  std::map<std::string, std::vector<std::uint64_t>> prices;
};

// None when the answer is unreadable. `overflow_refusal` tells when it was
// refused only because more than 64 numbers beyond a double's range stood in
// skipped values, a limit of this reader that the rules do not have.
std::optional<ReferencePrices> reference_read_prices(const std::string& body,
                                                     bool* overflow_refusal = nullptr);
std::string reference_prices_line(const ReferencePrices& prices);

}  // namespace testing_support
