/*
 * Hands out TP and conversation identifiers, retrying until the caller's in_use predicate rejects
 * none, and shows TP keys as hex. A TP key holds this run's salt in bytes 0–3 and a counter in
 * bytes 4–7, each low byte first.
 */
#include "appcnode/identifiers.h"

#include <chrono>

// The salt is the clock's tick count at construction, cut to 32 bits.
node_identifiers::node_identifiers()
    : tp_salt_(
          static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
}

tp_key node_identifiers::next_tp(const std::function<bool(const tp_key&)>& in_use) {
  tp_key id{};
  do {
    std::uint32_t number = next_tp_++;
    for (int i = 0; i < 4; ++i) {
      id[i] = static_cast<unsigned char>(tp_salt_ >> (8 * i));
      id[4 + i] = static_cast<unsigned char>(number >> (8 * i));
    }
  } while (in_use(id));  // a TP re-created for a reconnected client may hold it
  return id;
}

std::uint32_t node_identifiers::next_conversation(
    const std::function<bool(std::uint32_t)>& in_use) {
  std::uint32_t conv_id = 0;
  do {
    conv_id = next_conversation_++;
    // On wrap the counter restarts at 1; the loop condition still rejects a 0 taken just before.
    if (next_conversation_ == 0) next_conversation_ = 1;
  } while (conv_id == 0 || in_use(conv_id));
  return conv_id;
}

std::string tp_text(const tp_key& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : id) {
    // High nibble first: byte 0x3C becomes "3C".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}
