// framecli: sends one framed request to a gateway service and shows its framed reply.
//
// Usage: framecli [--timeout SECONDS] HOST PORT TEXT
//        framecli [--timeout SECONDS] HOST PORT -x HEX   (the body as hexadecimal digits)
// The connect and the whole reply must come within the time limit (default 60 seconds). PORT
// is a number from 1 to 65535. The reply body goes to standard output as it came (on Windows
// in the console's text mode, which writes a line feed as CR LF); the lengths go to standard
// error, and so does what went wrong, with the resolver's or the socket layer's reason.
// Exit codes: 0 a complete reply frame came back, 1 no connection or no complete reply,
// 2 usage.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gateway/frame.h"
#include "platform/net.h"

namespace {

constexpr std::int32_t prefix_size = 4;
constexpr long default_timeout_seconds = 60;
constexpr long longest_timeout_seconds = 86400;
constexpr long highest_port = 65535;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an even number of hexadecimal digits; false on anything else.
bool parse_hex(const char* text, std::vector<unsigned char>& bytes) {
  const std::size_t length = std::strlen(text);
  if (length % 2 != 0) return false;
  for (std::size_t i = 0; i < length; i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

// The value of a decimal text of digits only within 1..highest, or -1.
long whole_number(const char* text, long highest) {
  long value = 0;
  if (*text == '\0') return -1;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return -1;
    value = value * 10 + (*digit - '0');
    if (value > highest) return -1;
  }
  return value >= 1 ? value : -1;
}

int usage() {
  std::fprintf(stderr,
               "usage: framecli [--timeout SECONDS] HOST PORT TEXT\n"
               "       framecli [--timeout SECONDS] HOST PORT -x HEX\n"
               "PORT from 1 to 65535; SECONDS from 1 to 86400 (default 60)\n");
  return 2;
}

// A connected socket to the first address of host:port, within the time limit; otherwise the line
// that says why and net_invalid_socket.
net_socket connect_within(const char* host, const char* port, long timeout_seconds) {
  net_address* list = nullptr;
  const int lookup_rc = net_lookup(host, port, false, &list);
  if (lookup_rc != 0) {
    std::fprintf(stderr, "framecli: no connection to %s:%s: %s\n", host, port,
                 net_lookup_error_text(lookup_rc));
    return net_invalid_socket;
  }
  net_socket socket = net_open(list);
  const int rc = socket == net_invalid_socket
                     ? -1
                     : net_connect_by(socket, list, static_cast<int>(timeout_seconds * 1000));
  net_free_address(list);
  if (rc == 0) return socket;
  const int error = net_last_error();
  if (rc == net_connect_timed_out)
    std::fprintf(stderr, "framecli: no connection to %s:%s within %ld seconds\n", host, port,
                 timeout_seconds);
  else
    std::fprintf(stderr, "framecli: no connection to %s:%s: %s\n", host, port,
                 net_error_text(error));
  if (socket != net_invalid_socket) net_close(socket);
  return net_invalid_socket;
}

}  // namespace

int main(int argc, char** argv) {
  long timeout_seconds = default_timeout_seconds;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    timeout_seconds = whole_number(argv[2], longest_timeout_seconds);
    if (timeout_seconds < 0) return usage();
    argc -= 2;
    argv += 2;
  }
  std::vector<unsigned char> request;
  if (argc == 4) {
    request.assign(argv[3], argv[3] + std::strlen(argv[3]));
  } else if (argc == 5 && std::strcmp(argv[3], "-x") == 0) {
    if (!parse_hex(argv[4], request)) return usage();
  } else {
    return usage();
  }
  if (whole_number(argv[2], highest_port) < 0) return usage();
  if (request.size() > static_cast<std::size_t>(message_buffer_size)) {
    std::fprintf(stderr, "framecli: a request holds at most %d bytes\n", message_buffer_size);
    return 2;
  }

  if (net_startup() != 0) {
    std::fprintf(stderr, "framecli: the socket layer did not start\n");
    return 1;
  }
  const tcp_deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  const net_socket socket = connect_within(argv[1], argv[2], timeout_seconds);
  if (socket == net_invalid_socket) {
    net_cleanup();
    return 1;
  }

  const auto request_length = static_cast<std::int32_t>(request.size());
  unsigned char prefix[prefix_size];
  length_to_net(request_length, prefix);
  int exit_code = 1;
  static message_buffer reply;
  if (tcp_send_all(socket, prefix, prefix_size) <= 0 ||
      (request_length > 0 && tcp_send_all(socket, request.data(), request_length) <= 0)) {
    std::fprintf(stderr, "framecli: the request could not be sent\n");
  } else if (const std::int32_t rc = tcp_recv_all_by(socket, prefix, prefix_size, deadline);
             rc <= 0) {
    if (rc == tcp_timed_out)
      std::fprintf(stderr, "framecli: sent %d bytes, no reply within %ld seconds\n", request_length,
                   timeout_seconds);
    else
      std::fprintf(stderr, "framecli: sent %d bytes, no reply\n", request_length);
  } else {
    const std::int32_t reply_length = length_from_net(prefix);
    if (reply_length < 0 || reply_length > message_buffer_size) {
      std::fprintf(stderr, "framecli: sent %d bytes, the reply announces %d bytes\n",
                   request_length, reply_length);
    } else if (reply_length > 0 &&
               tcp_recv_all_by(socket, reply.data(), reply_length, deadline) <= 0) {
      std::fprintf(stderr, "framecli: sent %d bytes, the reply of %d bytes broke off\n",
                   request_length, reply_length);
    } else {
      std::fwrite(reply.data(), 1, static_cast<std::size_t>(reply_length), stdout);
      std::fflush(stdout);
      std::fprintf(stderr, "framecli: sent %d bytes, received %d bytes\n", request_length,
                   reply_length);
      exit_code = 0;
    }
  }
  net_shutdown_send(socket);
  net_close(socket);
  net_cleanup();
  return exit_code;
}
