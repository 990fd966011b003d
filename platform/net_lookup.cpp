// Name lookup, and the connect and listen of tools and tests: the same over POSIX sockets and
// Windows Sockets once their headers are in.
#include <chrono>

#include "platform/net_address.h"

namespace {

// Closes a socket whose set-up failed, keeping the reason for net_last_error.
net_socket close_keeping_error(net_socket socket) {
  // net_close can overwrite the error, so the reason is read before the close and set again after
  // it. Returning net_invalid_socket lets callers assign the result in one step.
  const int reason = net_last_error();
  net_close(socket);
  net_set_last_error(reason);
  return net_invalid_socket;
}

}  // namespace

int net_lookup(const char* host, const char* service, bool passive, net_address** list) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // On failure the list is set to null, so net_free_address on it does nothing.
  const int rc = getaddrinfo(host, service, &hints, &found);
  *list = rc == 0 ? reinterpret_cast<net_address*>(found) : nullptr;
  return rc;
}

void net_free_address(net_address* list) {
  if (list != nullptr) freeaddrinfo(first_address(list));
}

net_socket net_connect_to(const char* host, const char* port) {
  net_address* list = nullptr;
  // Only the first address found is tried.
  if (net_lookup(host, port, false, &list) != 0) return net_invalid_socket;
  net_socket socket = net_open(list);
  if (socket != net_invalid_socket && net_connect(socket, list) != 0) {
    socket = close_keeping_error(socket);
  }
  net_free_address(list);
  return socket;
}

net_socket net_connect_any_within(const char* host, const char* port, int timeout_ms) {
  net_address* list = nullptr;
  if (net_lookup(host, port, false, &list) != 0) return net_invalid_socket;
  using clock = std::chrono::steady_clock;
  // One deadline covers every entry: with 1000 ms and a first attempt that takes 700, the next
  // gets about 300, and the loop stops once nothing is left.
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  net_socket connected = net_invalid_socket;
  for (addrinfo* entry = first_address(list); entry != nullptr; entry = entry->ai_next) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    // One entry of the list, seen as a list of its own.
    const auto* one = reinterpret_cast<const net_address*>(entry);
    const net_socket socket = net_open(one);
    if (socket == net_invalid_socket) continue;
    if (net_connect_by(socket, one, static_cast<int>(left)) == 0) {
      connected = socket;
      break;
    }
    // The error survives the close, so a caller that gets net_invalid_socket after a failed
    // attempt sees that attempt's reason.
    close_keeping_error(socket);
  }
  net_free_address(list);
  return connected;
}

net_socket net_listen_to(const char* host, const char* port, int backlog) {
  net_address* list = nullptr;
  if (net_lookup(host, port, true, &list) != 0) return net_invalid_socket;
  net_socket socket = net_open(list);
  if (socket != net_invalid_socket &&
      (net_bind(socket, list) != 0 || net_listen(socket, backlog) != 0)) {
    socket = close_keeping_error(socket);
  }
  net_free_address(list);
  return socket;
}
