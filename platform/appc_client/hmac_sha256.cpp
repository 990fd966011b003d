/*
 * Computes SHA-256 digests incrementally, and builds HMAC-SHA256 and a byte comparison on top of
 * them. A sha256_context buffers input in block_ until 64 bytes are gathered, then compress folds
 * that block into the eight-word state_. finish pads the tail with 0x80, zeros and the 64-bit
 * big-endian bit count, then emits the state big-endian. sha256 runs one context over a single
 * span, and hmac_sha256 chains two contexts so the second hashes the first's digest. Each context
 * holds its own state, and the functions share nothing between calls.
 */
#include "platform/appc_client/hmac_sha256.h"

#include <algorithm>

namespace {

// Bytes per compressed block, and also the width of the HMAC key block.
constexpr std::size_t block_size = 64;

// One constant is added per round in compress, indexed by round number 0 to 63.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The value state_ starts from in every new context.
constexpr std::array<std::uint32_t, 8> initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t rotate_right(std::uint32_t value, int bits) {
  // Every call in this file passes bits between 2 and 25, so neither shift reaches 32.
  return (value >> bits) | (value << (32 - bits));
}

}  // namespace

sha256_context::sha256_context() : state_(initial_state) {}

void sha256_context::compress(const unsigned char* block) {
  // Expands the block's 16 words into 64; each entry from 16 on depends on four earlier ones.
  std::array<std::uint32_t, 64> schedule{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Bytes are read big-endian, so 61 62 63 80 gives 0x61626380.
    schedule[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
                  static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
                  static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
                  static_cast<std::uint32_t>(block[4 * i + 3]);
  }
  for (std::size_t i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotate_right(schedule[i - 15], 7) ^ rotate_right(schedule[i - 15], 18) ^
                       (schedule[i - 15] >> 3);
    std::uint32_t s1 = rotate_right(schedule[i - 2], 17) ^ rotate_right(schedule[i - 2], 19) ^
                       (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  // The rounds work on a copy, so the original state_ can be added back to the result at the end.
  std::array<std::uint32_t, 8> v = state_;
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t s1 = rotate_right(v[4], 6) ^ rotate_right(v[4], 11) ^ rotate_right(v[4], 25);
    std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + schedule[i];
    std::uint32_t s0 = rotate_right(v[0], 2) ^ rotate_right(v[0], 13) ^ rotate_right(v[0], 22);
    std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    std::uint32_t t2 = s0 + majority;
    // Shifts the eight working words down one place, with t1+t2 as the new first word and v[3]+t1
    // as the new fifth word; unsigned arithmetic wraps mod 2^32.
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (std::size_t i = 0; i < 8; ++i) state_[i] += v[i];
}

void sha256_context::update(std::span<const unsigned char> data) {
  // Counted before buffering, so finish knows the whole length even while the last bytes still sit
  // in block_.
  total_bytes_ += data.size();
  for (unsigned char byte : data) {
    // block_used_ is below 64 after every step, because a full block is compressed and reset at
    // once.
    block_[block_used_++] = byte;
    if (block_used_ == block_size) {
      compress(block_.data());
      block_used_ = 0;
    }
  }
}

sha256_digest sha256_context::finish() {
  // Taken before padding, because the padding bytes are not part of the message length.
  const std::uint64_t total_bits = total_bytes_ * 8;
  block_[block_used_++] = 0x80;
  // The 8-byte length must fit after the 0x80 byte. With 56 bytes used, the 0x80 makes 57, so this
  // block is zero-filled and compressed and the length goes in a fresh block. With 55 used, the
  // 0x80 makes 56 and one block suffices.
  if (block_used_ > block_size - 8) {
    while (block_used_ < block_size) block_[block_used_++] = 0;
    compress(block_.data());
    block_used_ = 0;
  }
  while (block_used_ < block_size - 8) block_[block_used_++] = 0;
  // The bit count is written most significant byte first.
  for (int i = 7; i >= 0; --i)
    block_[block_used_++] = static_cast<unsigned char>(total_bits >> (8 * i));
  compress(block_.data());
  // block_used_ is reset but state_ and total_bytes_ are not, so any later update would continue
  // from the final state rather than a fresh one.
  block_used_ = 0;
  sha256_digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      // Each state word yields four bytes, high byte first.
      digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

sha256_digest sha256(std::span<const unsigned char> data) {
  sha256_context context;
  context.update(data);
  return context.finish();
}

sha256_digest hmac_sha256(std::span<const unsigned char> key,
                          std::span<const unsigned char> message) {
  // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
  std::array<unsigned char, block_size> block_key{};
  if (key.size() > block_size) {
    // The 32-byte digest fills the first half of block_key, and the rest stays zero.
    sha256_digest hashed = sha256(key);
    std::copy(hashed.begin(), hashed.end(), block_key.begin());
  } else {
    std::copy(key.begin(), key.end(), block_key.begin());
  }
  std::array<unsigned char, block_size> pad{};
  // The inner pad is every key byte XOR 0x36, and it is hashed ahead of the message.
  for (std::size_t i = 0; i < block_size; ++i) pad[i] = block_key[i] ^ 0x36;
  sha256_context inner;
  inner.update(pad);
  inner.update(message);
  sha256_digest inner_digest = inner.finish();
  // pad is reused for the outer key XOR 0x5c, which is hashed ahead of the inner digest.
  for (std::size_t i = 0; i < block_size; ++i) pad[i] = block_key[i] ^ 0x5c;
  sha256_context outer;
  outer.update(pad);
  outer.update(inner_digest);
  return outer.finish();
}

bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  // Lengths are compared openly; only the contents are examined without an early exit.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Every byte difference is ORed together, so the loop runs the full length whatever it finds.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}
