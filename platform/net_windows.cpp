/*
 * Wraps Winsock behind the platform's net_ functions: each call turns a net_socket back into a
 * SOCKET and, where an address is needed, uses the first entry of a net_address list. Failures
 * come back as -1 or net_invalid_socket, with the reason left in the Winsock last-error value for
 * net_last_error and net_error_text to read. net_startup must succeed before the other calls, and
 * net_cleanup ends the session. net_connect_by and net_accept wait with select in bounded steps,
 * so a connect can time out and an accept can notice the run flag being cleared.
 */
#include "platform/net.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/net_address.h"
#include "platform/run_flag.h"

namespace {

SOCKET handle(net_socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

// Asks for Winsock 2.2 and returns 0 or the WSAStartup error code itself; that code is not placed
// in the last-error value.
int net_startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

void net_cleanup() { WSACleanup(); }

void net_set_last_error(int code) { WSASetLastError(code); }

int net_last_error() { return WSAGetLastError(); }

const char* net_error_text(int code) {
  // One static buffer holds the text, so each call overwrites the previous result and a returned
  // pointer stays good only until the next call.
  static char text[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // FormatMessageA gives 0 when the system has no text for the code, so the number is written
  // instead; code 99999 gives "error 99999".
  if (length == 0) {
    wsprintfA(text, "error %d", code);
    return text;
  }
  // The system's texts end with a line end.
  DWORD end = length;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  // Trailing spaces are dropped as well; "Done.\r\n" has length 7 and ends up cut at 5.
  text[end] = '\0';
  return text;
}

// Address lookups on Windows report Winsock error codes, so the same system text applies to them.
const char* net_lookup_error_text(int code) { return net_error_text(code); }

net_socket net_open(const net_address* list) {
  // Only the first entry of the list is used; the other entries are never tried.
  const addrinfo* address = first_address(list);
  const SOCKET opened = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
  return opened == INVALID_SOCKET ? net_invalid_socket : static_cast<net_socket>(opened);
}

int net_bind(net_socket socket, const net_address* list) {
  const addrinfo* address = first_address(list);
  return bind(handle(socket), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ? 0
                                                                                            : -1;
}

int net_connect(net_socket socket, const net_address* list) {
  const addrinfo* address = first_address(list);
  return connect(handle(socket), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ? 0
                                                                                               : -1;
}

int net_connect_by(net_socket socket, const net_address* list, int timeout_ms) {
  const addrinfo* address = first_address(list);
  u_long non_blocking = 1;
  // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK, so the wait can be bounded
  // by select.
  if (ioctlsocket(handle(socket), FIONBIO, &non_blocking) != 0) return -1;
  int rc = connect(handle(socket), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0
               ? 0
               : -1;
  if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle(socket), &writable);
    // Winsock signals a failed attempt in the except set, not the write set, so both sets are
    // watched; the first select argument is ignored on Windows.
    FD_SET(handle(socket), &failed);
    timeval timeout{};
    // A timeout_ms of 2500 gives tv_sec 2 and tv_usec 500000.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    const int ready = select(0, nullptr, &writable, &failed, &timeout);
    if (ready == 0) {
      WSASetLastError(WSAETIMEDOUT);
      // A timeout returns net_connect_timed_out rather than -1, so callers can tell it apart; a
      // select failure leaves rc at -1.
      rc = net_connect_timed_out;
    } else if (ready > 0) {
      int error = 0;
      int size = sizeof error;
      getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      // If the except set fired while SO_ERROR still reads 0, the attempt is counted as refused so
      // it never passes as a success.
      if (FD_ISSET(handle(socket), &failed) && error == 0) error = WSAECONNREFUSED;
      if (error != 0) WSASetLastError(error);
      rc = error == 0 ? 0 : -1;
    }
  }
  // Restoring blocking mode may overwrite the last error, so the reason is saved first and put
  // back; once the switch has succeeded, every path leaves the socket blocking again.
  const int reason = WSAGetLastError();
  u_long blocking = 0;
  ioctlsocket(handle(socket), FIONBIO, &blocking);
  WSASetLastError(reason);
  return rc;
}

int net_listen(net_socket socket, int backlog) {
  return listen(handle(socket), backlog) == 0 ? 0 : -1;
}

// The console control handler runs on a thread of its own and cannot interrupt accept, so the
// wait looks at the run flag between short waits.
net_socket net_accept(net_socket listener) {
  // The flag is watched only if it was set on entry; if it was already clear, the loop waits for a
  // client regardless.
  const bool watch_run_flag = run_flag_is_set();
  for (;;) {
    if (watch_run_flag && !run_flag_is_set()) {
      WSASetLastError(WSAEINTR);
      return net_invalid_socket;
    }
    // Each wait lasts net_accept_poll_ms, so a cleared flag is noticed within about one such wait.
    const int ready = net_wait_readable(listener, net_accept_poll_ms);
    if (ready < 0) return net_invalid_socket;
    // A timeout, or an interrupted select that net_wait_readable reports as 0, goes round the loop
    // again.
    if (ready == 0) continue;
    const SOCKET client = accept(handle(listener), nullptr, nullptr);
    if (client != INVALID_SOCKET) return static_cast<net_socket>(client);
    // A connection that was reset before it was taken: wait again.
    if (WSAGetLastError() != WSAECONNRESET) return net_invalid_socket;
  }
}

int net_recv(net_socket socket, void* buffer, int length) {
  return recv(handle(socket), static_cast<char*>(buffer), length, 0);
}

int net_send(net_socket socket, const void* data, int length) {
  return send(handle(socket), static_cast<const char*>(data), length, 0);
}

int net_shutdown_send(net_socket socket) { return shutdown(handle(socket), SD_SEND) == 0 ? 0 : -1; }

int net_close(net_socket socket) { return closesocket(handle(socket)) == 0 ? 0 : -1; }

int net_set_recv_timeout(net_socket socket, int seconds) {
  // Winsock's SO_RCVTIMEO takes milliseconds in a DWORD, so 30 seconds is sent as 30000.
  const DWORD timeout_ms = static_cast<DWORD>(seconds) * 1000;
  return setsockopt(handle(socket), SOL_SOCKET, SO_RCVTIMEO,
                    reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms) == 0
             ? 0
             : -1;
}

int net_wait_readable(net_socket socket, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle(socket), &readable);
  timeval timeout{};
  timeout.tv_sec = timeout_ms / 1000;
  timeout.tv_usec = (timeout_ms % 1000) * 1000;
  const int rc = select(0, &readable, nullptr, nullptr, &timeout);
  // Returns 1 when readable, 0 on timeout or WSAEINTR, and -1 on any other failure.
  if (rc == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
  return rc > 0 ? 1 : 0;
}

int net_local_port(net_socket socket) {
  sockaddr_in address{};
  int size = sizeof address;
  if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  // The port arrives in network order; the bytes 0x13 0x88 give 5000.
  return ntohs(address.sin_port);
}
