// Faults a host TP injects into its answers, so that client teams can see theirs survive
// what production does now and then:
//   abend      the conversation is deallocated abnormally instead of answered
//   silence    no answer: the conversation is held until the partner ends it
//   oversized  the answer filled with EBCDIC blanks to oversized_bytes, beyond the services'
//              5000-byte buffers
//   slow       the answer leaves DELAY_MS late (the records of an answer in several records
//              spread evenly over that time)
// Which answers are hit is drawn per answer from a seeded generator (splitmix64): the same
// seed and rate give the same faults in the same order, run after run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class fault_kind { none, abend, silence, oversized, slow };

inline constexpr std::size_t oversized_bytes = 6000;

// "abend", "silence", "oversized" or "slow"; false for anything else.
bool parse_fault_kind(const std::string& text, fault_kind& kind);

// The sequence of decisions of one host TP.
class fault_dice {
 public:
  fault_dice(std::uint64_t seed, int rate_percent);
  // True when the next answer is to be faulted: rate_percent in 100 on average.
  bool next();

 private:
  std::uint64_t state_;
  int rate_percent_;
};

// The answer as the oversized fault sends it: its bytes, then blanks up to oversized_bytes.
std::vector<unsigned char> oversized_answer(std::vector<unsigned char> answer);
