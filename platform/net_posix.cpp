/*
 * Implements net.h over POSIX sockets. The layer needs no start-up and keeps its errors in errno,
 * so net_set_last_error and net_last_error just write and read it. net_connect_by makes the socket
 * non-blocking only for the length of the connect. net_accept waits through net_wait_readable in
 * short polls so that it can notice the run flag being cleared.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net_address.h"
#include "platform/run_flag.h"

namespace {

int fd(net_socket socket) { return static_cast<int>(socket); }

}  // namespace

int net_startup() { return 0; }

void net_cleanup() {}

void net_set_last_error(int code) { errno = code; }

int net_last_error() { return errno; }

const char* net_error_text(int code) { return std::strerror(code); }

const char* net_lookup_error_text(int code) {
  // EAI_SYSTEM means the resolver failed in a system call whose reason is in errno, which
  // gai_strerror would not give.
  return code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
}

net_socket net_open(const net_address* list) {
  const addrinfo* address = first_address(list);
  return socket(address->ai_family, address->ai_socktype, address->ai_protocol);
}

int net_bind(net_socket socket, const net_address* list) {
  const int reuse = 1;
  // Set before bind so that a port with connections in TIME_WAIT can be taken again; a failed
  // setsockopt is ignored and bind decides.
  setsockopt(fd(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const addrinfo* address = first_address(list);
  return bind(fd(socket), address->ai_addr, address->ai_addrlen) == 0 ? 0 : -1;
}

int net_connect(net_socket socket, const net_address* list) {
  const addrinfo* address = first_address(list);
  return connect(fd(socket), address->ai_addr, address->ai_addrlen) == 0 ? 0 : -1;
}

int net_connect_by(net_socket socket, const net_address* list, int timeout_ms) {
  const addrinfo* address = first_address(list);
  const int flags = fcntl(fd(socket), F_GETFL);
  if (flags == -1 || fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == -1) return -1;
  int rc = connect(fd(socket), address->ai_addr, address->ai_addrlen) == 0 ? 0 : -1;
  if (rc != 0 && errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        rc = net_connect_timed_out;
        break;
      }
      pollfd entry{};
      entry.fd = fd(socket);
      entry.events = POLLOUT;
      const int ready = poll(&entry, 1, static_cast<int>(left.count()));
      // An interrupted poll goes round again with the time left recomputed; any other poll error
      // leaves rc at -1 with errno from poll.
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      int error = 0;
      socklen_t size = sizeof error;
      // Writability only says the attempt finished; SO_ERROR tells whether it connected, for
      // example ECONNREFUSED when nothing listens.
      if (getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) break;
      if (error != 0) errno = error;
      rc = error == 0 ? 0 : -1;
      break;
    }
  }
  // fcntl may change errno, so the connect's reason is kept across restoring the original flags.
  const int reason = errno;
  fcntl(fd(socket), F_SETFL, flags);
  errno = reason;
  return rc;
}

int net_listen(net_socket socket, int backlog) { return listen(fd(socket), backlog) == 0 ? 0 : -1; }

net_socket net_accept(net_socket listener) {
  // The flag is watched only if it is set at entry, so a caller that never installs it waits until
  // a client comes. When it is watched, a clear is noticed within about one net_accept_poll_ms.
  const bool watch_run_flag = run_flag_is_set();
  for (;;) {
    if (watch_run_flag && !run_flag_is_set()) {
      errno = EINTR;
      return net_invalid_socket;
    }
    const int ready = net_wait_readable(listener, net_accept_poll_ms);
    if (ready < 0) return net_invalid_socket;
    if (ready == 0) continue;
    const int client = accept(fd(listener), nullptr, nullptr);
    if (client >= 0) return client;
    // A signal, or a connection that was reset before it was taken: wait again.
    if (errno != EINTR && errno != ECONNABORTED) return net_invalid_socket;
  }
}

int net_recv(net_socket socket, void* buffer, int length) {
  return static_cast<int>(recv(fd(socket), buffer, static_cast<std::size_t>(length), 0));
}

int net_send(net_socket socket, const void* data, int length) {
  // A vanished peer shows as a failed send, not as SIGPIPE.
  return static_cast<int>(send(fd(socket), data, static_cast<std::size_t>(length), MSG_NOSIGNAL));
}

int net_shutdown_send(net_socket socket) { return shutdown(fd(socket), SHUT_WR) == 0 ? 0 : -1; }

int net_close(net_socket socket) { return close(fd(socket)) == 0 ? 0 : -1; }

int net_set_recv_timeout(net_socket socket, int seconds) {
  timeval timeout{};
  timeout.tv_sec = seconds;
  return setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 ? 0 : -1;
}

int net_wait_readable(net_socket socket, int timeout_ms) {
  pollfd entry{};
  entry.fd = fd(socket);
  entry.events = POLLIN;
  const int rc = poll(&entry, 1, timeout_ms);
  // EINTR counts as a timeout, which lets net_accept go back and check the run flag.
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  // Hang-up and error events still count as readable, so the next receive reports them; only a
  // descriptor that is not open gives -1.
  return (entry.revents & POLLNVAL) != 0 ? -1 : 1;
}

int net_local_port(net_socket socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}
