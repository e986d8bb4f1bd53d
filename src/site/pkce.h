// Proof-key pair (RFC 7636, S256) and the random texts behind it.
#pragma once

#include <cstddef>
#include <string>

namespace site {

struct PkcePair {
  std::string verifier;   // 64 characters of the random alphabet
  std::string challenge;  // base64url(SHA-256(verifier)) without padding, 43 characters
};

// n characters drawn uniformly from A-Z a-z 0-9 - _ by a CSPRNG.
std::string make_random_string(std::size_t n);
PkcePair make_pkce_pair();
// The challenge of a given verifier.
std::string pkce_challenge(const std::string& verifier);

}  // namespace site
