/*
 * Writes and reads length-prefixed frames: a four-byte prefix from length_to_net, then the body,
 * through the socket helpers of gateway/frame.h.
 */
#include "bench/soak_frame.h"

#include <cstdint>

#include "gateway/frame.h"

bool soak_send_frame(net_socket socket, const std::string& body) {
  unsigned char prefix[4];
  const auto length = static_cast<std::int32_t>(body.size());
  length_to_net(length, prefix);
  return tcp_send_all(socket, prefix, 4) == 4 &&
         tcp_send_all(socket, body.data(), length) == length;
}

bool soak_receive_frame(net_socket socket, std::string& body) {
  unsigned char prefix[4];
  if (tcp_recv_all(socket, prefix, 4) != 4) return false;
  const std::int32_t length = length_from_net(prefix);
  // Negative or oversized lengths are refused before any buffer is sized.
  if (length < 0 || length > message_buffer_size) return false;
  body.assign(static_cast<std::size_t>(length), '\0');
  // A zero-length frame has no body to read.
  return length == 0 || tcp_recv_all(socket, body.data(), length) == length;
}

void soak_close(net_socket socket) {
  net_shutdown_send(socket);
  net_close(socket);
}
