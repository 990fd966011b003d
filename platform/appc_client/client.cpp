// The APPC interface, spoken to the APPC node (appcnode): every verb goes to the node over
// the process's one connection and waits for its answer (see transport.h for where the node is
// and how an outage is reported).
//
// WinAPPCStartup connects and exchanges the protocol version; a verb issued while the node
// cannot be reached is retried on a new connection and fails at once with
// AP_COMM_SUBSYSTEM_NOT_LOADED when none can be made.
//
// When the connection is lost (the node stopped or crashed, or hung: a verb that does not wait
// for a partner got no reply within its bound), the connection is dropped and the verb in
// progress fails with
// AP_COMM_SUBSYSTEM_ABENDED, and so does every later verb while the node cannot be reached.
// Each later verb (also the first one after a loss that happened between verbs) tries a new
// connection; once one is made, the TPs this process started with TP_STARTED are re-created
// under the identifiers it holds, so a service keeps its TP across a node restart.
// Conversations, and TPs that came from RECEIVE_ALLOCATE, do not survive the node.
//
// While a verb waits for the node's reply, the blocking hook the program installed
// (WinAPPCSetBlockingHook) is called about every 50 ms; when it calls
// WinAPPCCancelBlockingCall, the node is asked to cancel the verb, which then returns
// AP_CANCELLED (or its real outcome, had it completed first). Without a hook a verb waits
// until it completes, or, for a verb that does not wait for a partner, until the node is
// taken as lost (transport.h has the bounds).
//
// Threading: one thread issues the verbs, one at a time, as the interface requires; the hook
// runs on that thread, inside APPC.
#include <cstring>
#include <vector>

#include "platform/appc_client/marshal.h"
#include "platform/appc_client/transport.h"
#include "platform/net.h"
#include "platform/winappc.h"

namespace {

enum class link_state { not_started, started, connected, lost };

struct client_link {
  link_state state = link_state::not_started;
  node_connection connection;
  // The TP_STARTED requests of the TPs this process holds, each with the identifier the node
  // gave it: what a new connection asks the node to re-create.
  std::vector<wire_verb_request> started_tps;
};

client_link node_link;

// The program's blocking hook, and the verb it may cancel.
winappc_blocking_hook blocking_hook = nullptr;
bool verb_blocking = false;
bool cancel_requested = false;

// What the transport asks while a verb waits: the hook runs, and may have asked for a cancel.
bool hook_wants_cancel() {
  if (blocking_hook != nullptr) blocking_hook();
  return cancel_requested;
}

bool connect_to_node() {
  if (!transport_connect(node_link.connection)) return false;
  node_link.state = link_state::connected;
  return true;
}

// One verb over the connection; a failed exchange leaves the link lost.
exchange_result exchange(const wire_verb_request& request, wire_verb_reply& reply) {
  verb_blocking = true;
  cancel_requested = false;
  exchange_result result =
      transport_exchange(node_link.connection, request, reply, hook_wants_cancel);
  verb_blocking = false;
  if (result != exchange_result::answered) node_link.state = link_state::lost;
  return result;
}

// Connects again after a lost connection and asks the node to re-create the started TPs under
// their identifiers; a TP the node refuses is forgotten (its verbs then fail as the node says).
bool reconnect_to_node() {
  if (!connect_to_node()) return false;
  std::vector<wire_verb_request>& tps = node_link.started_tps;
  for (auto tp = tps.begin(); tp != tps.end();) {
    wire_verb_reply reply;
    if (exchange(*tp, reply) != exchange_result::answered) return false;
    tp = reply.primary_rc == AP_OK ? tp + 1 : tps.erase(tp);
  }
  return true;
}

// Keeps the list of started TPs in step with the verb just completed.
void track_started_tps(const wire_verb_request& request, const wire_verb_reply& reply) {
  std::vector<wire_verb_request>& tps = node_link.started_tps;
  if (request.opcode == AP_TP_STARTED && reply.primary_rc == AP_OK) {
    wire_verb_request restart = request;
    restart.tp_id = reply.tp_id;
    tps.push_back(restart);
  } else if (request.opcode == AP_TP_ENDED && reply.primary_rc == AP_OK) {
    std::erase_if(tps, [&](const wire_verb_request& tp) { return tp.tp_id == request.tp_id; });
  }
}

}  // namespace

extern "C" int WINAPPC_CALL WinAPPCStartup(std::uint16_t version, winappc_info* info) {
  if (info != nullptr) {
    info->version = version;
    std::memset(info->description, 0, sizeof info->description);
    std::strncpy(info->description, "APPC interface of the APPC node",
                 sizeof info->description - 1);
  }
  if (node_link.state == link_state::not_started) {
    if (net_startup() != 0) return 1;
    node_link.state = link_state::started;
  }
  if (node_link.state == link_state::lost) return reconnect_to_node() ? 0 : 1;
  if (node_link.state == link_state::started && !connect_to_node()) return 1;
  return 0;
}

extern "C" void WINAPPC_CALL APPC(vcb_block* verb) {
  if (verb == nullptr) return;
  wire_verb_request request;
  if (!marshal_request(*verb, request)) return;
  if (node_link.state == link_state::not_started ||
      (node_link.state == link_state::started && !connect_to_node())) {
    return marshal_codes(*verb, AP_COMM_SUBSYSTEM_NOT_LOADED, AP_NO_SECONDARY_RC);
  }
  if (node_link.state == link_state::connected &&
      transport_closed_while_idle(node_link.connection)) {
    transport_close(node_link.connection);
    node_link.state = link_state::lost;
  }
  if (node_link.state == link_state::lost && !reconnect_to_node()) {
    return marshal_codes(*verb, AP_COMM_SUBSYSTEM_ABENDED, AP_NO_SECONDARY_RC);
  }
  wire_verb_reply reply;
  switch (exchange(request, reply)) {
    case exchange_result::answered:
      track_started_tps(request, reply);
      return marshal_reply(*verb, reply);
    case exchange_result::given_up:
      return marshal_codes(*verb, AP_CANCELLED, AP_NO_SECONDARY_RC);
    case exchange_result::lost:
      return marshal_codes(*verb, AP_COMM_SUBSYSTEM_ABENDED, AP_NO_SECONDARY_RC);
  }
}

extern "C" int WINAPPC_CALL WinAPPCCleanup() {
  if (node_link.state == link_state::not_started) return 0;
  transport_close(node_link.connection);
  node_link.state = link_state::not_started;
  node_link.started_tps.clear();
  net_cleanup();
  return 1;
}

extern "C" winappc_blocking_hook WINAPPC_CALL WinAPPCSetBlockingHook(winappc_blocking_hook hook) {
  if (hook == nullptr) return nullptr;
  winappc_blocking_hook previous = blocking_hook;
  blocking_hook = hook;
  return previous;
}

extern "C" int WINAPPC_CALL WinAPPCUnhookBlockingHook() {
  blocking_hook = nullptr;
  return 1;
}

extern "C" int WINAPPC_CALL WinAPPCCancelBlockingCall() {
  if (!verb_blocking) return 1;
  cancel_requested = true;
  return 0;
}
