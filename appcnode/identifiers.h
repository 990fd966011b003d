// The identifiers the node hands out. A TP identifier carries a salt of this node run, so that
// an identifier a client kept from an earlier run names none of this run's TPs. Conversation
// identifiers count up, skipping 0 and any still in use; nothing about them is promised to a
// client beyond that each conversation keeps its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

using tp_key = std::array<unsigned char, 8>;

class node_identifiers {
 public:
  node_identifiers();
  // A TP identifier that in_use does not claim.
  tp_key next_tp(const std::function<bool(const tp_key&)>& in_use);
  // A conversation identifier, never 0, that in_use does not claim.
  std::uint32_t next_conversation(const std::function<bool(std::uint32_t)>& in_use);

 private:
  std::uint32_t tp_salt_ = 0;
  std::uint32_t next_tp_ = 1;
  std::uint32_t next_conversation_ = 1;
};

// 16 hexadecimal digits, as the log shows a TP identifier.
std::string tp_text(const tp_key& id);
