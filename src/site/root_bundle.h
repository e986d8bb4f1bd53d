// The public root certificates carried inside the program (PEM, generated at
// build time by cmake/cacert.cmake).
#pragma once

#include <string_view>

namespace site {

std::string_view root_bundle();

}  // namespace site
