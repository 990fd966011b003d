/*
 * Parses fault names, draws per-answer fault decisions from a seeded splitmix64 sequence, and pads
 * answers for the oversized fault. Each fault_dice keeps its own 64-bit state, so its decisions
 * depend only on seed, rate and the number of earlier draws.
 */
#include "appcnode/faults.h"

namespace {

constexpr unsigned char ebcdic_blank = 0x40;

}  // namespace

bool parse_fault_kind(const std::string& text, fault_kind& kind) {
  struct name_kind {
    const char* name;
    fault_kind kind;
  };
  static constexpr name_kind kinds[] = {{"abend", fault_kind::abend},
                                        {"silence", fault_kind::silence},
                                        {"oversized", fault_kind::oversized},
                                        {"slow", fault_kind::slow}};
  for (const name_kind& entry : kinds) {
    if (text == entry.name) {
      kind = entry.kind;
      return true;
    }
  }
  return false;
}

fault_dice::fault_dice(std::uint64_t seed, int rate_percent)
    : state_(seed), rate_percent_(rate_percent) {}

// One splitmix64 step. Only values 0..99 below the rate hit, so rate 0 never hits and 100 always
// does; a mixed value ending in 37 hits at 50 but not at 30.
bool fault_dice::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t value = state_;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  value ^= value >> 31;
  return static_cast<int>(value % 100) < rate_percent_;
}

std::vector<unsigned char> oversized_answer(std::vector<unsigned char> answer) {
  // Pads and never cuts: an answer already at oversized_bytes or longer comes back unchanged.
  if (answer.size() < oversized_bytes) answer.resize(oversized_bytes, ebcdic_blank);
  return answer;
}
