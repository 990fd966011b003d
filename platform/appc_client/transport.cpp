#include "platform/appc_client/transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/appc_client/node_settings.h"
#include "platform/time_limit.h"
#include "platform/winappc.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int wait_slice_ms = 50;

std::chrono::milliseconds connect_limit() {
  return time_limit("node_connect", std::chrono::milliseconds(3000));
}
std::chrono::milliseconds verb_limit() {
  return time_limit("node_verb", std::chrono::milliseconds(30000));
}
std::chrono::milliseconds cancel_limit() {
  return time_limit("node_cancel", std::chrono::milliseconds(3000));
}

// The verbs that wait for a partner (or for a program's RECEIVE_ALLOCATE) as long as it takes:
// only a cancel ends their wait early. A deallocation of type sync level waits for the
// partner's confirmation where the conversation has sync level confirm.
bool waits_for_partner(const wire_verb_request& request) {
  switch (request.opcode) {
    case AP_RECEIVE_ALLOCATE:
    case AP_M_RECEIVE_AND_WAIT:
    case AP_M_CONFIRM:
      return true;
    case AP_M_DEALLOCATE:
      return request.dealloc_type == AP_SYNC_LEVEL;
    default:
      return false;
  }
}

std::uint32_t process_id() {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(_getpid());
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

// The first failure of an outage is written for the operator; later ones are not.
void report_outage_line(node_connection& link, const std::string& endpoint,
                        const std::string& line) {
  if (link.outage_reported == endpoint) return;
  link.outage_reported = endpoint;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void report_outage(node_connection& link, const char* format, const std::string& endpoint) {
  std::string line(std::snprintf(nullptr, 0, format, endpoint.c_str()), '\0');
  std::snprintf(line.data(), line.size() + 1, format, endpoint.c_str());
  report_outage_line(link, endpoint, line);
}

bool send_all(node_connection& link, const std::vector<unsigned char>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    int result = net_send(link.socket, frame.data() + sent, static_cast<int>(frame.size() - sent));
    if (result <= 0) return false;
    sent += static_cast<std::size_t>(result);
  }
  return true;
}

// Takes one whole frame's body out of the bytes received so far. False while none is complete;
// a frame length out of bounds marks the stream broken.
bool take_frame(node_connection& link, std::vector<unsigned char>& body, bool& broken) {
  std::vector<unsigned char>& inbox = link.inbox;
  if (inbox.size() < wire_header_size) return false;
  long length = wire_body_length(
      std::span<const unsigned char, wire_header_size>(inbox.data(), wire_header_size));
  if (length < 0) {
    broken = true;
    return false;
  }
  std::size_t frame_size = wire_header_size + static_cast<std::size_t>(length);
  if (inbox.size() < frame_size) return false;
  body.assign(inbox.begin() + wire_header_size, inbox.begin() + static_cast<long>(frame_size));
  inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(frame_size));
  return true;
}

// Reads what the socket holds (it was reported readable). False when the node closed or failed.
bool fill_inbox(node_connection& link) {
  std::array<unsigned char, 8192> chunk;
  int result = net_recv(link.socket, chunk.data(), static_cast<int>(chunk.size()));
  if (result <= 0) return false;
  link.inbox.insert(link.inbox.end(), chunk.begin(), chunk.begin() + result);
  return true;
}

// Waits for one frame. After each wait of up to wait_slice_ms that left no whole frame,
// keep_waiting decides whether to go on (false: stop waiting).
template <class Decide>
bool receive_frame(node_connection& link, std::vector<unsigned char>& body, Decide keep_waiting) {
  bool broken = false;
  for (bool waited = false;; waited = true) {
    if (take_frame(link, body, broken)) return true;
    if (broken || (waited && !keep_waiting())) return false;
    const int ready = net_wait_readable(link.socket, wait_slice_ms);
    if (ready < 0 || (ready > 0 && !fill_inbox(link))) return false;
  }
}

enum class greeting {
  accepted,
  not_a_node,       // something else answers, or nothing in time
  version_refused,  // a node of another protocol version
  secret_missing,   // the node asks for a secret the program has no file for
  secret_unreadable,
  secret_refused,
};

// The hello and, where the node asks for it, the proof of the shared secret: the HMAC of the
// node's nonce. The secret is read only when the node asks for it and is never sent.
greeting greet(node_connection& link, const node_settings& settings,
               clock_type::time_point deadline) {
  const auto in_time = [&] { return clock_type::now() <= deadline; };
  wire_hello hello;
  hello.process_id = process_id();
  std::vector<unsigned char> body;
  if (!send_all(link, wire_frame(hello)) || !receive_frame(link, body, in_time)) {
    return greeting::not_a_node;
  }
  wire_hello_reply reply;
  wire_version_refusal refusal;
  if (wire_decode(body, refusal) && refusal.magic == wire_magic &&
      refusal.status == wire_hello_version_refused) {
    return greeting::version_refused;
  }
  if (!wire_decode(body, reply) || reply.magic != wire_magic) return greeting::not_a_node;
  if (reply.status == wire_hello_version_refused) return greeting::version_refused;
  if (reply.status == wire_hello_accepted) return greeting::accepted;
  if (reply.status != wire_hello_proof_required) return greeting::not_a_node;
  std::vector<unsigned char> secret;
  const bool have_secret = node_secret_read(settings.secret_file, secret);
  wire_proof proof;
  if (have_secret) {
    const sha256_digest mac = wire_proof_of(secret, reply.nonce);
    proof.mac.assign(mac.begin(), mac.end());
    std::fill(secret.begin(), secret.end(), 0);
  }
  wire_proof_reply verdict;
  if (!send_all(link, wire_frame(proof)) || !receive_frame(link, body, in_time) ||
      !wire_decode(body, verdict)) {
    return greeting::not_a_node;
  }
  if (verdict.status == wire_proof_accepted) return greeting::accepted;
  if (have_secret) return greeting::secret_refused;
  return settings.secret_file.empty() ? greeting::secret_missing : greeting::secret_unreadable;
}

}  // namespace

bool transport_parse_endpoint(const std::string& text, std::string& host, std::string& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) return false;
  host = text.substr(0, colon);
  port = digits;
  return true;
}

bool transport_connect(node_connection& link) {
  const node_settings settings = node_settings_find(standin_settings_file());
  const std::string& endpoint = settings.endpoint;
  std::string host;
  std::string port;
  if (!transport_parse_endpoint(endpoint, host, port)) {
    report_outage(link,
                  "APPC node endpoint %s is not HOST:PORT with a port from 1 to 65535: APPC "
                  "verbs fail",
                  settings.endpoint_origin);
    return false;
  }
  // The connection is made and the version exchanged within one limit.
  const std::chrono::milliseconds limit = connect_limit();
  const clock_type::time_point deadline = clock_type::now() + limit;
  link.socket = net_connect_any_within(host.c_str(), port.c_str(), static_cast<int>(limit.count()));
  if (link.socket == net_invalid_socket) {
    report_outage(link, "APPC node at %s cannot be reached: APPC verbs fail until it answers",
                  endpoint);
    return false;
  }
  const greeting result = greet(link, settings, deadline);
  if (result != greeting::accepted) transport_close(link);
  switch (result) {
    case greeting::accepted:
      link.outage_reported.clear();
      return true;
    case greeting::not_a_node:
      report_outage(link, "APPC node at %s does not answer as an APPC node: APPC verbs fail",
                    endpoint);
      return false;
    case greeting::version_refused:
      report_outage(link,
                    "APPC node at %s refused this program's protocol version: APPC verbs fail",
                    endpoint);
      return false;
    case greeting::secret_missing:
      report_outage(link,
                    "APPC node at %s requires a shared secret, and this program has none "
                    "(APPCNODE_SECRET_FILE, or SECRET_FILE in nodeappc.ini): APPC verbs fail",
                    endpoint);
      return false;
    case greeting::secret_unreadable:
      report_outage_line(link, endpoint,
                         "APPC node at " + endpoint +
                             " requires a shared secret, and the secret file " +
                             settings.secret_file + " cannot be read: APPC verbs fail");
      return false;
    case greeting::secret_refused:
      report_outage(link, "APPC node at %s refused this program's secret: APPC verbs fail",
                    endpoint);
      return false;
  }
  return false;
}

bool transport_is_open(const node_connection& link) { return link.socket != net_invalid_socket; }

bool transport_closed_while_idle(node_connection& link) {
  return link.inbox.empty() && net_wait_readable(link.socket, 0) != 0;
}

exchange_result transport_exchange(node_connection& link, const wire_verb_request& request,
                                   wire_verb_reply& reply, transport_cancel_check wants_cancel) {
  const bool bounded = !waits_for_partner(request);
  const clock_type::time_point reply_deadline = clock_type::now() + verb_limit();
  bool cancel_sent = false;
  bool given_up = false;
  clock_type::time_point cancel_deadline{};
  const auto keep_waiting = [&] {
    if (cancel_sent) {
      given_up = clock_type::now() > cancel_deadline;
      return !given_up;
    }
    if (wants_cancel()) {
      cancel_sent = true;
      cancel_deadline = clock_type::now() + cancel_limit();
      return send_all(link, wire_cancel_frame());
    }
    return !bounded || clock_type::now() <= reply_deadline;
  };
  std::vector<unsigned char> body;
  if (send_all(link, wire_frame(request)) && receive_frame(link, body, keep_waiting) &&
      wire_decode(body, reply)) {
    return exchange_result::answered;
  }
  transport_close(link);
  return given_up ? exchange_result::given_up : exchange_result::lost;
}

void transport_close(node_connection& link) {
  if (link.socket != net_invalid_socket) net_close(link.socket);
  link.socket = net_invalid_socket;
  link.inbox.clear();
}
