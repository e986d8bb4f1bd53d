#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "site/pkce.h"

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Pkce, Rfc7636AppendixB) {
  EXPECT_EQ(site::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairsHaveTheRightShape) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 200; ++i) {
    site::PkcePair p = site::make_pkce_pair();
    ASSERT_EQ(p.verifier.size(), 64u);
    ASSERT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.verifier.find_first_not_of(kAlphabet), std::string::npos) << p.verifier;
    EXPECT_EQ(p.challenge.find_first_not_of(kAlphabet), std::string::npos) << p.challenge;
    EXPECT_EQ(p.challenge, site::pkce_challenge(p.verifier));
    verifiers.insert(p.verifier);
  }
  EXPECT_EQ(verifiers.size(), 200u);
}

TEST(Pkce, RandomStringLengths) {
  for (std::size_t n : {1u, 24u, 64u, 1000u}) {
    std::string s = site::make_random_string(n);
    EXPECT_EQ(s.size(), n);
    EXPECT_EQ(s.find_first_not_of(kAlphabet), std::string::npos);
  }
}

// Each symbol at each position about equally often: a chi-square test per
// position, with a bound that a fair draw exceeds with a chance far below
// one in a million (63 degrees of freedom).
TEST(Pkce, DrawsAreUniformPerPosition) {
  constexpr int kLength = 24, kDraws = 32000;
  std::array<std::array<int, 64>, kLength> counts{};
  for (int d = 0; d < kDraws; ++d) {
    std::string s = site::make_random_string(kLength);
    for (int i = 0; i < kLength; ++i) ++counts[i][kAlphabet.find(s[i])];
  }
  const double expected = kDraws / 64.0;
  for (int i = 0; i < kLength; ++i) {
    double chi2 = 0;
    for (int c : counts[i]) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 140.0) << "position " << i;
  }
}

}  // namespace
