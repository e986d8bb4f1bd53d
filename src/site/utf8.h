// UTF-8 checks for texts that come from outside (environment, answers, paths).
#pragma once

#include <string>
#include <string_view>

namespace site {

bool is_valid_utf8(std::string_view bytes);
// Every maximal invalid subsequence becomes one U+FFFD (as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

}  // namespace site
