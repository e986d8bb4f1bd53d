// The public root certificates carried inside the program (PEM, generated at
// build time by cmake/cacert.cmake), and the one store they are parsed into.
#pragma once

#include <openssl/types.h>

#include <string_view>

namespace site {

std::string_view root_bundle();

// Every certificate of root_bundle(), parsed on first use (from any thread)
// and shared by every TLS connection of the process; never freed. Null only
// when the bundle could not be parsed.
X509_STORE* root_store();

}  // namespace site
