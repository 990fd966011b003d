// SHA-256 against the examples of FIPS 180-4 and HMAC-SHA256 against the test cases of
// RFC 4231, each also fed in uneven pieces.
#include "platform/appc_client/hmac_sha256.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies a string's characters as bytes, without a terminating zero.
std::vector<unsigned char> bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Makes count copies of one byte, as in the one-million 'a' message or the 131-byte key.
std::vector<unsigned char> repeated(unsigned char byte, std::size_t count) {
  return std::vector<unsigned char>(count, byte);
}

// Writes lowercase hex, high nibble first, so 0xab becomes "ab"; the result then matches the
// expected strings character for character.
std::string hex(std::span<const unsigned char> digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

TEST(HmacSha256Test, Sha256GivesTheStandardsDigests) {
  struct digest_case {
    const char* what;
    std::vector<unsigned char> message;
    const char* digest;
  };
  // The cases cover an empty message, a short one, messages whose padding needs an extra block,
  // and a long one spanning many blocks.
  const digest_case cases[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits: the length spills into a second block",
       bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       bytes(
           "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnop"
           "qrlmnopqrsmnopqrstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", repeated('a', 1000000),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const digest_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hex(sha256(c.message)), c.digest);
    // The same message in pieces of 1, 63, 64 and 65 bytes, in turn.
    sha256_context context;
    // rest shrinks from the front as pieces are fed in.
    std::span<const unsigned char> rest(c.message);
    const std::size_t pieces[] = {1, 63, 64, 65};
    for (std::size_t turn = 0; !rest.empty(); ++turn) {
      // Cycles through 1, 63, 64 and 65 and cuts the last piece short; for the 3-byte "abc" the
      // pieces are 1 and 2. The first two pieces end exactly on a block boundary and later ones
      // straddle boundaries.
      std::size_t piece = std::min(pieces[turn % 4], rest.size());
      context.update(rest.first(piece));
      rest = rest.subspan(piece);
    }
    // Must equal the one-shot digest, which shows that buffering across update calls changes
    // nothing.
    EXPECT_EQ(hex(context.finish()), c.digest);
  }
}

TEST(HmacSha256Test, HmacGivesTheRfc4231Results) {
  struct mac_case {
    const char* what;
    std::vector<unsigned char> key;
    std::vector<unsigned char> data;
    const char* mac;  // case 5 gives the first 128 bits only
  };
  std::vector<unsigned char> counting_key;
  // Holds bytes 1 through 25; the unsigned char loop stops when byte reaches 26.
  for (unsigned char byte = 1; byte <= 25; ++byte) counting_key.push_back(byte);
  const mac_case cases[] = {
      {"1", repeated(0x0b, 20), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2: a key shorter than the digest", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting_key, repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5: truncated", repeated(0x0c, 20), bytes("Test With Truncation"),
       "a3b6167473100ee06e0c796c2955552b"},
      {"6: a key longer than a block is hashed first", repeated(0xaa, 131),
       bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7: key and data longer than a block", repeated(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const mac_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string mac = hex(hmac_sha256(c.key, c.data));
    // Compares only as many hex characters as the expected text has: 64 for most cases and 32 for
    // case 5.
    EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac);
  }
}

TEST(HmacSha256Test, ComparisonSeesEveryByteAndTheLength) {
  // 32 bytes, the size of a digest.
  const std::vector<unsigned char> digest = repeated(0x5a, 32);
  std::vector<unsigned char> first_differs = digest;
  first_differs.front() ^= 1;
  std::vector<unsigned char> last_differs = digest;
  // Flips the top bit of the last byte, so a difference at the very end must be caught.
  last_differs.back() ^= 0x80;
  const std::vector<unsigned char> shorter(digest.begin(), digest.end() - 1);
  EXPECT_TRUE(equal_in_constant_time(digest, digest));
  EXPECT_FALSE(equal_in_constant_time(digest, first_differs));
  EXPECT_FALSE(equal_in_constant_time(digest, last_differs));
  // Shares the first 31 bytes, so only the length check can reject it.
  EXPECT_FALSE(equal_in_constant_time(digest, shorter));
  EXPECT_FALSE(equal_in_constant_time(digest, {}));
  // Two empty spans are equal, because the loop never runs and difference stays zero.
  EXPECT_TRUE(equal_in_constant_time({}, {}));
}

}  // namespace
