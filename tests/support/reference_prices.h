// The prices step as it was first built, kept as the reference that the
// differential fuzz target and the benchmark hold the current one against: a
// reader on nlohmann's SAX parser into a std::map, and the line written from
// that map. Beside it, the same record read with the shared JSON reader, which
// decides what is accepted.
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

// Why the first build refused an answer that the rules accept: more than 64
// numbers beyond a double's range in skipped values (a limit of its parser), or
// a lone surrogate escape anywhere, skipped values and names included (a fault).
enum class ReferenceLimit { none, overflow, lone_surrogate };

// None when the answer is unreadable; `limit` tells when that was for one of
// the reasons above.
std::optional<ReferencePrices> reference_read_prices(const std::string& body,
                                                     ReferenceLimit* limit = nullptr);
std::string reference_prices_line(const ReferencePrices& prices);

// The same record read by the rules as they stand, with the shared strict JSON
// reader that reads every other answer and the settings.
std::optional<ReferencePrices> rules_read_prices(const std::string& body);

}  // namespace testing_support
