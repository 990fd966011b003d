// netgate: the TCP-to-host service. Listens on PORT; each client sends one framed request,
// which goes on a conversation of its own to REMOTE_TP; the host's reply goes back to the
// client as one framed reply. One connection at a time, from accept to close.
//
// A conversation that fails (the receive returns neither AP_OK nor AP_DEALLOC_NORMAL, the host
// does not answer within HOST_TIMEOUT seconds, the host's reply does not fit the reply buffer,
// or the receive does not bring the end of the host's turn with its reply, so that more
// records follow) gets no reply frame: the client sees its connection end before any reply
// byte, so that a failure or a cut reply never reads as a reply. Every conversation ends
// before its connection closes.
//
// The whole request frame must arrive within 10 seconds of the accept (client_frame in
// GATEWAY_TEST_TIME_LIMITS). LISTEN_ADDRESS, optional, names the one local address to listen
// on (absent: every address).
//
// Usage: netgate X:\netgate.ini [section]   (log: netgate.log in the current directory)
// Exit codes: 0 stopped (run flag cleared), 1 usage or a socket failure at start or in
// accept, 2 a missing ini key, a PORT outside 1..65535 or a HOST_TIMEOUT outside 1..86400.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appc/charset.h"
#include "appc/config.h"
#include "appc/log.h"
#include "appc/trace.h"
#include "appc/verbs.h"
#include "gateway/frame.h"
#include "gateway/log_markers.h"
#include "gateway/service.h"
#include "netgate/buffers.h"
#include "platform/net.h"
#include "platform/profile.h"
#include "platform/run_flag.h"
#include "platform/service_host.h"
#include "platform/time_limit.h"

namespace {

constexpr std::uint8_t sync_level = AP_NONE;
constexpr std::uint8_t local_dealloc_type = AP_FLUSH;
constexpr std::uint16_t reply_max_length = message_buffer_size;
constexpr int listen_backlog = 0x7FFFFFFF;  // the platform's maximum (SOMAXCONN)
constexpr std::int32_t prefix_size = 4;
constexpr std::int32_t highest_port = 65535;
constexpr std::int32_t default_host_timeout = 60;
constexpr std::int32_t highest_host_timeout = 86400;

// A client that connects and then sends nothing, stops halfway or trickles its request must
// not hold the only thread: its whole request frame must arrive within this time of the
// accept, else the connection is dropped.
std::chrono::milliseconds client_frame_limit() {
  return time_limit("client_frame", std::chrono::seconds(10));
}

struct netgate_config {
  std::int32_t port;
  const char* listen_address;  // null: every local address
  const char* local_lu;
  const char* local_tp;
  const char* remote_lu;
  const char* remote_tp;
  const char* mode_name;
  std::int32_t ebcdic;
  packed_field_table packed;
  std::int32_t host_timeout;  // seconds the host has for its reply
};

netgate_connection_buffers connection;
netgate_host_buffers host;

// Held for the whole run (the configuration strings are never released).
netgate_config configuration;
// The TP of the whole run. When TP_STARTED failed (the APPC service was not there yet) or a
// verb finds the identifier unknown (the service restarted without it), the TP is started
// again before the next allocation; the block of the identifier given up is released.
unsigned char* started_tp_id = nullptr;
bool tp_start_needed = true;

// The optional key LISTEN_ADDRESS: the one local address to listen on (behind a proxy, the
// loopback address keeps clients from reaching the instance directly). Absent or empty: null.
const char* read_listen_address(const char* file, const char* section) {
  static char address[ini_value_size];
  const std::uint32_t length =
      profile_get_string(section, "LISTEN_ADDRESS", nullptr, address, sizeof address, file);
  return length == 0 ? nullptr : address;
}

// HOST_TIMEOUT, optional: the seconds the host has to answer a request before netgate
// cancels the receive and ends the conversation, so that a silent host cannot hold the
// service. A value outside 1..86400 ends the process with exit code 2.
std::int32_t read_host_timeout(const char* file, const char* section) {
  const std::int32_t seconds = ini_get_int_or(file, section, "HOST_TIMEOUT", default_host_timeout);
  if (seconds >= 1 && seconds <= highest_host_timeout) return seconds;
  service_fail(2, "HOST_TIMEOUT %d refused: from 1 to %d seconds\n", seconds, highest_host_timeout);
}

netgate_config read_config(const char* file, const char* section) {
  netgate_config config{};
  config.port = ini_get_int(file, section, "PORT");
  config.listen_address = read_listen_address(file, section);
  config.local_lu = ini_get_string(file, section, "LOCAL_LU");
  config.local_tp = ini_get_string(file, section, "LOCAL_TP");
  config.remote_lu = ini_get_string(file, section, "REMOTE_LU");
  config.remote_tp = ini_get_string(file, section, "REMOTE_TP");
  config.mode_name = ini_get_string(file, section, "MODE_NAME");
  config.ebcdic = ini_get_int(file, section, "EBCDIC");

  log_write("\n%s\n\n", netgate_heading);
  log_write("\n-- TCP configuration --\n");
  log_write("PORT     :  %d\n", config.port);
  if (config.listen_address != nullptr) log_write("LISTEN_ADDRESS: [%s]\n", config.listen_address);
  log_write("\n-- SNA configuration --\n");
  log_write("LOCAL_LU : [%s]\n", config.local_lu);
  log_write("LOCAL_TP : [%s]\n", config.local_tp);
  log_write("REMOTE_LU: [%s]\n", config.remote_lu);
  log_write("REMOTE_TP: [%s]\n", config.remote_tp);
  log_write("MODE_NAME: [%s]\n", config.mode_name);
  log_write("EBCDIC   :  %d\n", config.ebcdic);
  log_flush();

  config.packed = read_packed_fields(file, section);
  config.host_timeout = read_host_timeout(file, section);
  log_write("SYNC_LEVEL:  %d\n", sync_level);
  log_write("DEALLOC_TYPEL:  %d\n", local_dealloc_type);
  log_write("\n");
  log_flush();
  return config;
}

// Socket start-up to a listening socket; every failure ends the process with exit code 1 after
// its line in the log and on standard error.
net_socket open_listener(std::int32_t port, const char* address_name) {
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);

  const int startup_rc = net_startup();
  if (startup_rc != 0)
    service_fail(1, "WSAStartup failed: %d (%s)\n", startup_rc, net_error_text(startup_rc));
  net_address* address = nullptr;
  const int lookup_rc = net_lookup(address_name, service, true, &address);
  if (lookup_rc != 0) {
    net_cleanup();
    service_fail(1, log_lookup_failed, lookup_rc, net_lookup_error_text(lookup_rc));
  }
  log_write("\nStarting server in port %d\n", port);
  log_flush();

  const net_socket listener = net_open(address);
  if (listener == net_invalid_socket) {
    const int error = net_last_error();
    net_free_address(address);
    net_cleanup();
    service_fail(1, "socket failed: %ld (%s)\n", static_cast<long>(error), net_error_text(error));
  }
  if (net_bind(listener, address) != 0) {
    const int error = net_last_error();
    net_free_address(address);
    net_close(listener);
    net_cleanup();
    service_fail(1, "bind failed: %d (%s)\n", error, net_error_text(error));
  }
  net_free_address(address);
  if (net_listen(listener, listen_backlog) != 0) {
    const int error = net_last_error();
    net_close(listener);
    net_cleanup();
    service_fail(1, "listen failed: %d (%s)\n", error, net_error_text(error));
  }
  return listener;
}

// TP_STARTED, logged and traced; a failure leaves the restart due before the next allocation.
void start_tp(const netgate_config& config) {
  std::free(started_tp_id);
  started_tp_id = nullptr;
  log_timestamp();
  log_write("appc_tp_started()\n");
  log_flush();
  tp_start_needed = appc_tp_started(&started_tp_id, config.local_lu, config.local_tp) != AP_OK;
  appc_trace();
}

// Called right after each conversation verb: an identifier the APPC service no longer knows
// makes the TP due for a restart.
void note_tp_lost() {
  if (appc_vcb().header.secondary_rc == AP_BAD_TP_ID) tp_start_needed = true;
}

// The local end of a conversation the host did not end normally: MC_DEALLOCATE of type
// AP_FLUSH, and where that is refused in the conversation's state (the host holds the turn,
// or more of its reply waits), AP_ABEND, so that no conversation outlives its connection.
void deallocate_locally(std::uint32_t conv_id, const unsigned char* tp_id) {
  log_timestamp();
  log_write("CIERRE LOCAL\n");
  log_write("appc_mc_deallocate()\n");
  log_flush();
  const std::uint16_t rc = appc_mc_deallocate(conv_id, tp_id, local_dealloc_type);
  note_tp_lost();
  appc_trace();
  if (rc != AP_STATE_CHECK) return;
  log_write("appc_mc_deallocate_abend()\n");
  log_flush();
  appc_mc_deallocate_abend(conv_id, tp_id);
  note_tp_lost();
  appc_trace();
}

// Whether the receive brought a whole reply: the host ended its turn with it, by the normal
// deallocation or by giving the turn (AP_OK with AP_DATA_COMPLETE_SEND, or AP_SEND without
// data). Otherwise the conversation failed or the reply was cut (data longer than the buffer,
// or a record that more records follow), and the line that says why is written.
bool reply_whole(std::uint16_t receive_rc, std::uint16_t what_received, bool timed_out,
                 const netgate_config& config) {
  if (timed_out) {
    log_write("No reply frame for the client: the host did not answer within %d seconds\n",
              config.host_timeout);
  } else if (receive_rc != AP_OK && receive_rc != AP_DEALLOC_NORMAL) {
    log_write("No reply frame for the client: the host conversation failed with %s\n",
              rc1_name(receive_rc));
  } else if (what_received == AP_DATA_INCOMPLETE) {
    log_write("No reply frame for the client: the host's reply is longer than %d bytes\n",
              reply_max_length);
  } else if (receive_rc == AP_OK && what_received != AP_DATA_COMPLETE_SEND &&
             what_received != AP_SEND) {
    log_write("No reply frame for the client: the host's reply is more than one record\n");
  } else {
    return true;
  }
  log_flush();
  return false;
}

// The request frame, the conversation and the reply frame of one connection. Returns the
// result of the last socket transfer: greater than 0 after a complete exchange (or a refused
// frame length, or a conversation that failed and got no reply frame), 0 when the peer
// closed, -1 on a socket error, tcp_timed_out when the request frame was not whole in time,
// tcp_stop_requested when a stop came first.
//
// Besides the flushes of the timestamp, dump and trace lines, the log is flushed before each
// step that may wait (a receive from the client, a verb), so that it always shows what the
// service is waiting for; lines between two such steps go out together.
std::int32_t exchange(net_socket client, const netgate_config& config) {
  const tcp_deadline frame_deadline = std::chrono::steady_clock::now() + client_frame_limit();
  std::int32_t result =
      tcp_recv_all_by(client, connection.length.data(), prefix_size, frame_deadline);
  if (result <= 0) return result;
  log_write("Recibidos %d bytes\n", result);
  log_write(netgate_received_count, result);
  const std::int32_t request_length = length_from_net(connection.length.data());
  log_write("tcp_req_size = %d\n", request_length);
  log_flush();
  if (frame_length_oversized(request_length)) return result;

  result = tcp_recv_all_by(client, connection.request.data(), request_length, frame_deadline);
  if (result <= 0) return result;
  log_timestamp();
  log_write("Recibidos %d bytes\n", result);
  log_write(netgate_received_count, result);
  log_write(netgate_request_echo, result, result,
            reinterpret_cast<const char*>(connection.request.data()));
  log_write("%s\n", log_ascii_dump);
  log_dump(connection.request.data(), result);
  log_write("\n");

  const std::uint16_t host_request_length = static_cast<std::uint16_t>(request_length);
  log_write("sna_req_size = %d\n", host_request_length);
  std::memcpy(host.request.data(), connection.request.data(), host_request_length);
  if (config.ebcdic != 0) {
    std::memcpy(connection.unconverted.data(), connection.request.data(), request_length);
    to_ebcdic(host.request.data(), host_request_length);
    restore_packed_fields(host.request, connection.unconverted, config.packed);
    log_write("%s\n", log_ebcdic_dump);
    log_dump(host.request.data(), host_request_length);
    log_write("\n");
  }

  if (tp_start_needed) start_tp(config);
  const unsigned char* tp_id = started_tp_id;
  std::uint32_t conv_id = 0;
  log_timestamp();
  log_write("%s\n", netgate_allocate);
  log_flush();
  appc_mc_allocate(&conv_id, tp_id, config.remote_lu, config.remote_tp, config.mode_name,
                   sync_level);
  note_tp_lost();
  appc_trace();
  appc_trace_state(conv_id, tp_id);

  log_timestamp();
  log_write("%s\n", log_send_data);
  log_flush();
  appc_mc_send_data(conv_id, tp_id, host.request.data(), host_request_length);
  note_tp_lost();
  appc_trace();
  appc_trace_state(conv_id, tp_id);

  log_timestamp();
  log_write("%s\n", netgate_receive);
  log_flush();
  std::uint16_t received_length = 0;
  std::uint16_t what_received = 0;
  appc_set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(config.host_timeout));
  const std::uint16_t receive_rc = appc_mc_receive_and_wait(
      conv_id, tp_id, reply_max_length, host.reply.data(), &received_length, &what_received);
  appc_clear_deadline();
  const bool host_timed_out = appc_verb_timed_out();
  note_tp_lost();
  const bool host_ended = receive_rc == AP_DEALLOC_NORMAL;
  if (host_ended) {
    log_write("%s\n", netgate_remote_end);
  } else {
    log_write("FALLO CIERRE REMOTO.\n");
    appc_trace();
    appc_trace_state(conv_id, tp_id);
  }
  // The receive verb never delivers more than it was asked for; the bound keeps a faulty
  // APPC service from taking the dump and the copy past the buffers.
  const std::uint16_t reply_length = std::min(received_length, reply_max_length);
  log_write("%s\n", log_ebcdic_dump);
  log_dump(host.reply.data(), reply_length);
  log_write("\n");

  std::memcpy(connection.client_reply.data(), host.reply.data(), reply_length);
  to_ascii(connection.client_reply.data(), reply_length);

  if (!host_ended) deallocate_locally(conv_id, tp_id);
  if (!reply_whole(receive_rc, what_received, host_timed_out, config)) return result;
  log_write(netgate_reply_echo, reply_length, reply_length,
            reinterpret_cast<const char*>(connection.client_reply.data()));

  length_to_net(reply_length, connection.length.data());
  result = tcp_send_all(client, connection.length.data(), prefix_size);
  if (result <= 0) return result;
  log_timestamp();
  log_write("Enviados %d bytes por TCP\n", result);
  result = tcp_send_all(client, connection.client_reply.data(), reply_length);
  if (result <= 0) return result;
  log_write("Enviados %d bytes por TCP\n", result);
  return result;
}

// Every exchange ends here: what ended it, then the half-close and the close.
void close_connection(net_socket client, std::int32_t last_result) {
  if (last_result == -1) {
    const int error = net_last_error();
    log_write("Socket failed: %d (%s)\n", error, net_error_text(error));
  }
  if (last_result == 0) log_write("Connection closing\n");
  if (last_result == tcp_timed_out)
    log_write("Client too slow: no whole request frame within %g seconds\n",
              static_cast<double>(client_frame_limit().count()) / 1000);
  if (last_result == tcp_stop_requested)
    log_write("Stop requested before the whole request frame arrived\n");
  log_timestamp();
  log_write("Bajando conexion TCP\n");
  service_shutdown_send(client, "Shutdown failed: %d (%s)\n");
  log_timestamp();
  net_close(client);
  log_write("Conexion TCP cerrada\n");
}

}  // namespace

int main(int argc, char** argv) {
  const service_command command = service_start("netgate", argc, argv);
  configuration = read_config(command.ini_file, command.section);
  // Checked before the TP is started, so that a refused port leaves no TP behind.
  if (configuration.port < 1 || configuration.port > highest_port)
    service_fail(2, "PUERTO NO VALIDO\n");

  appc_startup();
  start_tp(configuration);

  const net_socket listener = open_listener(configuration.port, configuration.listen_address);
  service_host_running();

  while (run_flag_is_set()) {
    reset_buffers(connection);
    log_timestamp();
    log_write("\n\n%s\n", netgate_waiting);
    log_flush();
    const net_socket client = net_accept(listener);
    if (client == net_invalid_socket) {
      if (!run_flag_is_set()) break;
      const int error = net_last_error();
      net_close(listener);
      net_cleanup();
      service_fail(1, "accept failed: %d (%s)\n", error, net_error_text(error));
    }
    log_timestamp();
    log_write("%s\n", netgate_accepted);
    log_flush();
    close_connection(client, exchange(client, configuration));
  }

  net_close(listener);
  net_cleanup();
  log_timestamp();
  log_write("appc_tp_ended()\n");
  log_flush();
  appc_tp_ended(started_tp_id);
  appc_trace();
  appc_cleanup();
  service_host_exit(0);
}
