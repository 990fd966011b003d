// ZKFEAL through its export: the published vector, key preparation, the printable quad
// encoding, the length limit, the cut to whole blocks, and the operation codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zifrakit/testing.h"
#include "zifrakit/zifrakit.h"

namespace {

using zifrakit::testing::from_hex;
using zifrakit::testing::to_hex;

const unsigned char* key_text(const char* key) {
  return reinterpret_cast<const unsigned char*>(key);
}

struct feal_outcome {
  std::string result;  // up to the result's length
  std::string texto;   // the caller's text afterwards, up to its NUL
};

// Runs ZKFEAL on a copy of `text`; `length` bytes of the result are kept.
feal_outcome feal(const std::string& text, const char* key, short opera, std::size_t length) {
  std::vector<unsigned char> area(text.begin(), text.end());
  area.push_back(0);
  // ZKFEAL returns its one shared buffer, so the result is copied out at once, over an explicit
  // length because raw results may hold zero bytes.
  unsigned char* result = ZKFEAL(area.data(), key_text(key), opera);
  return {std::string(reinterpret_cast<char*>(result), length),
          std::string(reinterpret_cast<char*>(area.data()))};
}

// Expects a length that is a multiple of 3. For "one", 0x6F6E65 = 7302757 gives the digits 13, 51,
// 40 and 19, so the characters '2', 'X', 'M' and '8'.
std::string quad(const std::string& bytes) {  // the encoding, written out for the tests
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                      static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int d = 0; d < 4; ++d, v /= 72) out += static_cast<char>(v % 72 + 37);
  }
  return out;
}

std::string bytes_of(const std::string& hex) {
  auto b = from_hex(hex);
  return std::string(b.begin(), b.end());
}

// No byte is zero, so feal_key keeps all eight as given.
const char* const vector_key = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";

TEST(Zkfeal, PublishedVectorDeciphers) {
  // The cipher text of eight zero bytes under key 0123456789ABCDEF.
  const std::string cipher = bytes_of("CEEF2C86F2490752");
  // Each of these codes is above 1 and deciphers; the result is eight zero bytes and the
  // terminator, 9 bytes in all.
  for (short opera : {2, 4, 7}) {
    feal_outcome out = feal(cipher, vector_key, opera, 9);
    EXPECT_EQ(out.result, std::string(9, '\0')) << opera;
  }
}

TEST(Zkfeal, QuadEncodingExample) {
  EXPECT_EQ(quad("one"), "2XM8");
  // Code 3 decodes in place: three groups "2XM8" stand for "oneoneone", cut to one block.
  std::vector<unsigned char> area = {'2', 'X', 'M', '8', '2', 'X', 'M', '8', '2', 'X', 'M', '8', 0};
  // Twelve characters decode to nine bytes over the first nine positions, and then the text is cut
  // to one block by a NUL at position 8.
  ZKFEAL(area.data(), key_text("k"), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data())), "oneoneon");
  EXPECT_EQ(area[8], 0);
  EXPECT_EQ(area[9], 'X');  // characters past the last decoded byte stay
}

TEST(Zkfeal, PrintableFormIsTheQuadEncodingOfTheRawForm) {
  struct test_case {
    std::size_t length;
    std::size_t characters;
  };
  // Raw lengths pad to a multiple of 3 and take 4 characters per 3 bytes: 8 pads to 9 for 12, 1024
  // pads to 1026 for 1368, and 1023 is first cut to 1016, then padded to 1017 for 1356.
  const std::vector<test_case> cases = {{8, 12}, {16, 24}, {24, 32}, {1024, 1368}, {1023, 1356}};
  for (const test_case& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    std::string raw = feal(text, "secreto", 0, c.length / 8 * 8).result;
    // Zero to two blanks, the padding that code 1 adds before encoding.
    std::string blanks(3 - raw.size() % 3 == 3 ? 0 : 3 - raw.size() % 3, ' ');
    feal_outcome printable = feal(text, "secreto", 1, c.characters + 1);
    EXPECT_EQ(printable.result, quad(raw + blanks) + std::string(1, '\0')) << c.length;
    // Digits 0 to 71 plus 37 stay within 37 to 108, so the printable form never holds a zero byte.
    for (std::size_t i = 0; i < c.characters; ++i)
      ASSERT_TRUE(printable.result[i] >= 37 && printable.result[i] <= 108);
  }
}

TEST(Zkfeal, EncipherThenDecipherGivesTheWholeBlocksBack) {
  const std::vector<std::string> texts = {"ABCDEFGH", "Una cadena de prueba, 40 caracteres ....",
                                          "partial block at the end"};
  for (const std::string& text : texts) {
    std::string whole = text.substr(0, text.size() / 8 * 8);
    // 4 characters per started group of 3 bytes; because it holds no zero byte, the printable text
    // reaches the deciphering call whole.
    std::string characters = feal(text, "clave", 1, 4 * ((whole.size() + 2) / 3)).result;
    // Code 3 decodes and then deciphers, since 3 is above 1.
    feal_outcome back = feal(characters, "clave", 3, whole.size() + 1);
    EXPECT_EQ(back.result, whole + std::string(1, '\0')) << text;
  }
}

TEST(Zkfeal, KeysActAsTheirPreparedForm) {
  const std::string text = "ABCDEFGHIJKLMNOP";
  auto cipher = [&](const char* key) { return feal(text, key, 0, 16).result; };
  // Only the first 8 key bytes count.
  EXPECT_EQ(cipher("abcdefgh"), cipher("abcdefghXYZ"));
  // Missing positions 3 to 7 are filled with their own numbers.
  EXPECT_EQ(cipher("abc"), cipher("abc\x03\x04\x05\x06\x07"));
  EXPECT_EQ(cipher("1234567"), cipher("1234567\x07"));
  // Position 3 gets 'd' here instead of 3.
  EXPECT_NE(cipher("abc"), cipher("abcd"));
}

TEST(Zkfeal, CodesSharingADirection) {
  const std::string text = "ABCDEFGHIJKLMNOP";
  // Codes 0, -1 and -300 all encipher and give the raw form; only code 1 encodes.
  EXPECT_EQ(feal(text, "k", 0, 17).result, feal(text, "k", -1, 17).result);
  EXPECT_EQ(feal(text, "k", 0, 17).result, feal(text, "k", -300, 17).result);
  // Any code above 1 other than 3 deciphers and gives the raw form.
  EXPECT_EQ(feal(text, "k", 2, 17).result, feal(text, "k", 4, 17).result);
  EXPECT_EQ(feal(text, "k", 2, 17).result, feal(text, "k", 32767, 17).result);
  EXPECT_NE(feal(text, "k", 0, 17).result, feal(text, "k", 2, 17).result);
}

TEST(Zkfeal, CutToWholeBlocks) {
  struct test_case {
    std::string text;
    short opera;
    std::size_t result_bytes;
    std::string texto_after;
  };
  // 13 characters keep one block, 5 and 0 keep none, and 18 keep two; texto is cut to the same
  // length.
  const std::vector<test_case> cases = {
      {"0123456789abc", 0, 8, "01234567"},
      {"01234", 0, 0, ""},
      {"01234", 1, 0, ""},
      {"", 0, 0, ""},
      {"0123456789abcdefXY", 2, 16, "0123456789abcdef"},
  };
  for (const test_case& c : cases) {
    feal_outcome out = feal(c.text, "k", c.opera, c.result_bytes + 1);
    EXPECT_EQ(out.texto, c.texto_after) << c.text;
    EXPECT_EQ(out.result[c.result_bytes], '\0') << c.text;
    // With no block the result is only the NUL, checked again through a call on a fresh copy of
    // the text.
    if (c.result_bytes == 0) {
      EXPECT_EQ(std::strlen(reinterpret_cast<char*>(
                    ZKFEAL(reinterpret_cast<unsigned char*>(std::string(c.text).data()),
                           key_text("k"), c.opera))),
                0u);
    }
  }
}

TEST(Zkfeal, PrintableInputOfFourteenCharactersIgnoresTheLastTwo) {
  std::string characters = feal("ABCDEFGH", "k", 1, 12).result;
  // Fourteen characters hold three whole groups, nine bytes, cut to eight; the trailing pair is
  // never read, whether it is digit 0 ('%') or digit 71 ('l').
  EXPECT_EQ(feal(characters + "%%", "k", 3, 9).result, std::string("ABCDEFGH\0", 9));
  EXPECT_EQ(feal(characters + "ll", "k", 3, 9).result, std::string("ABCDEFGH\0", 9));
}

TEST(Zkfeal, RawCipherTextIsCutAtAZeroByte) {
  // Find a cipher text with a zero byte in its second block; deciphering it stops there.
  for (int i = 0; i < 2000; ++i) {
    // Each text has 17 characters, so two blocks are enciphered; the loop looks for a cipher text
    // whose first zero byte lies in its second block.
    std::string text = std::to_string(10000000 + i) + std::to_string(20000000 + 7 * i) + "x";
    std::string cipher = feal(text, "k", 0, 16).result;
    std::size_t zero = cipher.find('\0');
    // A zero in the first block would leave no whole block to decipher.
    if (zero == std::string::npos || zero < 8) continue;
    // ZKFEAL measures the cipher text with strlen, so only the first block is deciphered.
    feal_outcome back = feal(cipher, "k", 2, 9);
    EXPECT_EQ(back.result, text.substr(0, 8) + std::string(1, '\0'));
    return;
  }
  FAIL() << "no cipher text with a zero byte in its second block";
}

TEST(Zkfeal, LengthLimit) {
  struct test_case {
    std::size_t characters;
    short opera;
    bool too_long;
  };
  // For code 3 the limit applies to the decoded bytes, characters / 4 * 3: 1367 gives 1023 and
  // passes, 1368 gives 1026 and fails, and 1025 gives 768.
  const std::vector<test_case> cases = {
      {1024, 0, false}, {1025, 0, true},  {1025, 1, true},  {1025, 2, true},
      {1025, 4, true},  {1025, -1, true}, {5000, 0, true},  {1367, 3, false},
      {1368, 3, true},  {1356, 3, false}, {1025, 3, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.characters) + " opera " + std::to_string(c.opera));
    std::string text(c.characters, 'Q');
    feal_outcome out = feal(text, "k", c.opera, 9);
    if (c.too_long) {
      EXPECT_EQ(out.result, std::string("mal long\0", 9));
      // A rejected texto is left as it was.
      EXPECT_EQ(out.texto, text);
    } else {
      EXPECT_NE(out.result.substr(0, 8), "mal long");
    }
  }
  // 1356 characters, the printable form of 1016 bytes, decipher to those 1016 bytes.
  std::string text(1016, 'z');
  // 1016 bytes pad to 1017 and encode as 1356 characters, which decode back to 1017 bytes and are
  // then cut to 1016.
  std::string characters = feal(text, "k", 1, 1356).result;
  EXPECT_EQ(feal(characters, "k", 3, 1017).result, text + std::string(1, '\0'));
}

TEST(Zkfeal, SameBufferEveryCall) {
  std::vector<unsigned char> one = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0};
  // 1099 characters before the final NUL, above the limit.
  std::vector<unsigned char> two(1100, 'x');
  two.back() = 0;
  // Each call returns the same buffer, so the second call, which is rejected, replaces the first
  // result with "mal long".
  unsigned char* first = ZKFEAL(one.data(), key_text("k"), 0);
  EXPECT_EQ(ZKFEAL(two.data(), key_text("k"), 0), first);
  EXPECT_STREQ(reinterpret_cast<char*>(first), "mal long");
}

TEST(Zkfeal, OperaReadsOnlyTheLowSixteenBits) {
  auto wide = zifrakit::testing::widened<zifrakit::testing::zkfeal_wide>(ZKFEAL);
  for (std::int32_t opera : {0, 1, 2, 3}) {
    std::string text =
        opera == 3 ? feal("ABCDEFGHIJKLMNOP", "k", 1, 24).result : "ABCDEFGHIJKLMNOP";
    std::string expected = feal(text, "k", static_cast<short>(opera), 25).result;
    // Each upper value has its low 16 bits zero, -0x10000 included, so upper | opera keeps opera
    // as its low half.
    for (std::int32_t upper : {0x10000, 0x12340000, -0x10000}) {
      std::vector<unsigned char> area(text.begin(), text.end());
      area.push_back(0);
      std::string got(reinterpret_cast<char*>(wide(area.data(), key_text("k"), upper | opera)), 25);
      EXPECT_EQ(got, expected) << opera << " " << upper;
    }
  }
}

}  // namespace
