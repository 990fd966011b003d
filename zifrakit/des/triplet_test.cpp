// The printable triplet encoding: the examples of its definition, both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zifrakit/des/triplet.h"

namespace {

// Each value is encoded and its characters decoded again. For example, 0xCADB (51931) gives the
// digits 43, 25 and 22, which plus 32 are 'K', '9' and '6'.
TEST(Triplet, Values) {
  struct test_case {
    std::uint16_t value;
    std::string characters;
  };
  const std::vector<test_case> cases = {
      {0, "   "},
      {65535, std::string{47, 53, 60}},
      {47, std::string{79, 32, 32}},
      {48, std::string{32, 33, 32}},
      {2304, std::string{32, 32, 33}},
      {0xCADB, "K96"},
  };
  for (const test_case& c : cases) {
    unsigned char out[3];
    zifrakit::triplet_encode(c.value, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), c.characters) << c.value;
    EXPECT_EQ(zifrakit::triplet_decode(out), c.value);
  }
}

// Characters outside blank to 'O' are accepted. Three 'O's give 47 × 2353 = 110591, which wraps to
// 45055 (0xAFFF). Three NULs give −32 × 2353, which wraps to 0xD9E0.
TEST(Triplet, DecodingTakesEveryCharacterModulo65536) {
  const unsigned char high[3] = {79, 79, 79};
  const unsigned char nul[3] = {0, 0, 0};
  EXPECT_EQ(zifrakit::triplet_decode(high), 0xAFFF);
  EXPECT_EQ(zifrakit::triplet_decode(nul), 0xD9E0);
}

// The first pair, 0x0123 (291), yields the digits 3, 6 and 0, so the characters 35, 38 and 32.
// Decoding in place writes only bytes 0 to 7, so the last four characters must come through
// unchanged.
TEST(Triplet, Block) {
  const unsigned char block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const unsigned char characters[12] = {35, 38, 32, 39, 66, 39, 43, 46, 47, 47, 74, 54};
  unsigned char out[12];
  zifrakit::triplet_encode_block(block, out);
  EXPECT_EQ(std::string(out, out + 12), std::string(characters, characters + 12));
  zifrakit::triplet_decode_block(out, out);  // in place
  EXPECT_EQ(std::string(out, out + 8), std::string(block, block + 8));
  EXPECT_EQ(std::string(out + 8, out + 12), std::string(characters + 8, characters + 12));
}

}  // namespace
