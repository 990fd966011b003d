// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), for the proof of the shared secret a
// client gives the node in its hello (see wire.h). Written here because the stand-in DLL links
// statically and takes no library of its own.
//
// Pure functions of their arguments: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t sha256_size = 32;
using sha256_digest = std::array<unsigned char, sha256_size>;

// The running hash of a message given in pieces.
class sha256_context {
 public:
  sha256_context();
  void update(std::span<const unsigned char> data);
  // The digest of everything given; the context is spent.
  sha256_digest finish();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

sha256_digest sha256(std::span<const unsigned char> data);
sha256_digest hmac_sha256(std::span<const unsigned char> key,
                          std::span<const unsigned char> message);

// True when both hold the same bytes; the time taken depends on the lengths only, never on
// where the first difference lies.
bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b);
