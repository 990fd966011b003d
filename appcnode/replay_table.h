// The replies of a replay file by request: each request is looked up by the bytes of its
// match ranges (all of it when there are none) in a hash map. A request recorded several
// times gets its replies in recorded order, then the last one again.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "appcnode/replay_file.h"

// Offsets first..last of a request, both included; last is open_end for "to the end".
struct byte_range {
  std::size_t first = 0;
  std::size_t last = 0;
};
inline constexpr std::size_t open_end = static_cast<std::size_t>(-1);

// "0-19,40-47": comma-separated ranges, each "N-M" (M >= N), "N" (one byte) or "N-" (to the
// end). False with the reason in error.
bool parse_byte_ranges(const std::string& text, std::vector<byte_range>& ranges,
                       std::string& error);

class replay_table {
 public:
  explicit replay_table(std::vector<byte_range> match = {});
  void add(replay_entry entry);
  // The reply for the request, or null when it was never recorded.
  const std::vector<unsigned char>* answer(std::span<const unsigned char> request);
  std::size_t request_count() const { return by_request_.size(); }

 private:
  struct replies {
    std::vector<std::vector<unsigned char>> recorded;
    std::size_t next = 0;
  };
  // The bytes compared: those of each range present in the request, each preceded by how
  // many there are, so that ranges cut short by a shorter request are told apart.
  std::string key(std::span<const unsigned char> request) const;

  std::vector<byte_range> match_;
  std::unordered_map<std::string, replies> by_request_;
};
