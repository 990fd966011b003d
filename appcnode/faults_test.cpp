/*
 * Checks the fault helpers. Fault names must match exactly, and fault_dice must repeat its
 * decisions for one seed and differ for another. Over 10,000 draws its hit count must stay near
 * the rate, and an oversized answer must keep its bytes and be padded with EBCDIC blanks.
 */
#include "appcnode/faults.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Collects count successive decisions from a fresh dice, so equal arguments must give equal
// vectors.
std::vector<bool> draws(std::uint64_t seed, int rate, int count) {
  fault_dice dice(seed, rate);
  std::vector<bool> result;
  for (int i = 0; i < count; ++i) result.push_back(dice.next());
  return result;
}

TEST(FaultsTest, KindsByName) {
  const std::pair<const char*, fault_kind> names[] = {{"abend", fault_kind::abend},
                                                      {"silence", fault_kind::silence},
                                                      {"oversized", fault_kind::oversized},
                                                      {"slow", fault_kind::slow}};
  for (const auto& [name, kind] : names) {
    fault_kind parsed = fault_kind::none;
    EXPECT_TRUE(parse_fault_kind(name, parsed)) << name;
    EXPECT_EQ(parsed, kind) << name;
  }
  fault_kind parsed = fault_kind::none;
  // Matching is exact: a change of case or a trailing space makes the name unknown, and "none" is
  // not a name that can be configured.
  for (const char* name : {"", "Abend", "none", "slow "}) {
    EXPECT_FALSE(parse_fault_kind(name, parsed)) << name;
  }
}

TEST(FaultsTest, TheSameSeedGivesTheSameFaults) {
  EXPECT_EQ(draws(42, 30, 1000), draws(42, 30, 1000));
  EXPECT_NE(draws(42, 30, 1000), draws(43, 30, 1000));
}

TEST(FaultsTest, TheRateIsKeptOnAverage) {
  struct rate_case {
    int rate;
    int low;
    int high;  // hits in 10,000 draws
  };
  // Rates 0 and 100 must be exact; the others allow a band around rate times 100, e.g. 2800..3200
  // hits for 30 percent.
  const rate_case cases[] = {
      {0, 0, 0}, {100, 10000, 10000}, {1, 60, 140}, {30, 2800, 3200}, {50, 4800, 5200}};
  for (const rate_case& c : cases) {
    std::vector<bool> hits = draws(7, c.rate, 10000);
    int count = 0;
    for (bool hit : hits) count += hit ? 1 : 0;
    EXPECT_GE(count, c.low) << c.rate;
    EXPECT_LE(count, c.high) << c.rate;
  }
}

TEST(FaultsTest, AnOversizedAnswerExceedsTheServicesBuffers) {
  struct size_case {
    std::size_t before;
    std::size_t after;
  };
  // 7000 bytes stays 7000: the fault only adds blanks.
  const size_case cases[] = {{0, 6000}, {2, 6000}, {5000, 6000}, {7000, 7000}};
  for (const size_case& c : cases) {
    std::vector<unsigned char> answer(c.before, 0xC1);
    std::vector<unsigned char> result = oversized_answer(answer);
    ASSERT_EQ(result.size(), c.after) << c.before;
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), result.begin()));
    for (std::size_t i = c.before; i < result.size(); ++i) ASSERT_EQ(result[i], 0x40);
  }
}

}  // namespace
