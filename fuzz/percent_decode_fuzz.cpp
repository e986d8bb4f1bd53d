// percent_decode over arbitrary query values: the result is always UTF-8, it
// undoes the page address's encoding of any device name, and a value without
// "%" or "+" comes back as it was (invalid UTF-8 replaced).
#include "base/utf8.h"
#include "fuzz/check.h"
#include "site/loopback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  const std::string decoded = site::percent_decode(text);
  FUZZ_CHECK(base::is_valid_utf8(decoded));
  FUZZ_CHECK(decoded.size() <= 3 * text.size());
  FUZZ_CHECK(site::percent_decode(site::encode_device_name(text)) == base::lossy_utf8(text));
  if (text.find_first_of("%+") == std::string::npos) FUZZ_CHECK(decoded == base::lossy_utf8(text));
  return 0;
}
