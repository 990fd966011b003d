/*
 * Checks the byte-range syntax and the replay_table lookups built on it. Requests and replies are
 * written as text and turned into bytes by of(). answer() reports a lookup that finds nothing as
 * "<miss>", so each lookup can be compared as a plain string.
 */
#include "appcnode/replay_table.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<unsigned char>;

// Each char of the text becomes one byte. No hexadecimal is involved.
bytes of(const std::string& text) { return bytes(text.begin(), text.end()); }

// A null result from the table becomes "<miss>", a string no test reply uses.
std::string answer(replay_table& table, const std::string& request) {
  const bytes* reply = table.answer(of(request));
  return reply == nullptr ? "<miss>" : std::string(reply->begin(), reply->end());
}

TEST(ReplayTableTest, ByteRangesAreParsed) {
  struct range_case {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // empty: refused
  };
  const range_case cases[] = {
      {"0-19,40-47", {{0, 19}, {40, 47}}},
      {" 5 , 8-", {{5, 5}, {8, open_end}}},
      {"3-3", {{3, 3}}},
      {"7-2", {}},
      {"a-3", {}},
      {"1,,2", {}},
      {"-4", {}},
      {"1-2x", {}},
      {"", {}},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<byte_range> ranges;
    std::string error;
    bool parsed = parse_byte_ranges(c.text, ranges, error);
    EXPECT_EQ(parsed, !c.ranges.empty());
    if (!parsed) {
      EXPECT_NE(error.find("is not a byte range"), std::string::npos);
      continue;
    }
    ASSERT_EQ(ranges.size(), c.ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].first, c.ranges[i].first);
      EXPECT_EQ(ranges[i].last, c.ranges[i].second);
    }
  }
}

TEST(ReplayTableTest, RepliesComeInRecordedOrderThenTheLastAgain) {
  replay_table table;
  table.add({"a", of("SALDO 1"), of("100")});
  table.add({"b", of("SALDO 2"), of("200")});
  table.add({"c", of("SALDO 1"), of("90")});
  table.add({"d", of("SALDO 1"), of("80")});
  // Four adds but only two distinct requests, so three replies share the "SALDO 1" key.
  EXPECT_EQ(table.request_count(), 2u);
  // "SALDO 1" yields 100, 90, 80 and then keeps 80. "SALDO 2" has one reply and repeats it.
  // "SALDO" is a prefix but not an equal request, so it misses.
  const std::pair<const char*, const char*> turns[] = {
      {"SALDO 1", "100"}, {"SALDO 2", "200"}, {"SALDO 1", "90"},     {"SALDO 1", "80"},
      {"SALDO 1", "80"},  {"SALDO 2", "200"}, {"SALDO 3", "<miss>"}, {"SALDO", "<miss>"},
  };
  for (const auto& [request, reply] : turns) EXPECT_EQ(answer(table, request), reply) << request;
}

TEST(ReplayTableTest, MatchComparesOnlyItsRanges) {
  std::vector<byte_range> ranges;
  std::string error;
  ASSERT_TRUE(parse_byte_ranges("0-3,14-", ranges, error)) << error;
  replay_table table(ranges);
  //                   0123456789012345...
  table.add({"a", of("DPRE 10:00:00 CUENTA 1"), of("one")});
  table.add({"b", of("DPRE 10:00:01 CUENTA 2"), of("two")});
  table.add({"c", of("DPRX"), of("short")});
  const std::pair<const char*, const char*> turns[] = {
      {"DPRE 23:59:59 CUENTA 1", "one"},  // the time is not compared
      {"DPRE 00:00:00 CUENTA 2", "two"},
      {"DPRE 00:00:00 CUENTA 3", "<miss>"},  // the tail is
      {"XPRE 10:00:00 CUENTA 1", "<miss>"},
      {"DPRX", "short"},   // ranges beyond a short request compare as empty
      {"DPRX1", "short"},  // byte 4 is not compared
      {"DPR", "<miss>"},
  };
  for (const auto& [request, reply] : turns) EXPECT_EQ(answer(table, request), reply) << request;
}

}  // namespace
