// The client's connection to the APPC node: where the node is, the version exchange and the
// proof of the shared secret, one verb and its reply at a time, and the cancel of a waiting
// verb once the process is asked to stop.
//
// The node is found as node_settings.h says ("HOST:PORT", IPv4; by default 127.0.0.1:7261).
// When no connection can be made the program learns it on standard error, in one line naming
// the endpoint, once per outage: the next line comes only after a connection has been made
// again or when the settings name another endpoint. An endpoint that is not HOST:PORT with a
// port from 1 to 65535 is named as such, and so are a node of another protocol version and a
// node that requires a secret the program does not have or proves wrong.
#pragma once

#include <string>
#include <vector>

#include "platform/appc_client/wire.h"
#include "platform/net.h"

struct node_connection {
  net_socket socket = net_invalid_socket;
  std::vector<unsigned char> inbox;  // received bytes not yet taken as frames
  bool run_flag_seen = false;        // the process set its run flag at some point
  // The endpoint named on standard error since the last connection was made (empty: none).
  std::string outage_reported;
};

// HOST and PORT of an endpoint text; false unless it is HOST:PORT with a non-empty host and
// a port from 1 to 65535.
bool transport_parse_endpoint(const std::string& text, std::string& host, std::string& port);

// Connects to the node and exchanges the protocol version. False, with the connection closed,
// when that fails.
bool transport_connect(node_connection& link);

bool transport_is_open(const node_connection& link);

// The node sends nothing unasked: a connection readable between verbs has been closed.
bool transport_closed_while_idle(node_connection& link);

enum class exchange_result {
  answered,  // reply holds the node's answer
  lost,      // the connection failed; it is closed
  given_up,  // cancelled, and the node did not answer within its limit; the connection is closed
};
// Sends one verb and waits for its reply. While waiting, a run flag that was set and is then
// cleared makes the node cancel the verb.
exchange_result transport_exchange(node_connection& link, const wire_verb_request& request,
                                   wire_verb_reply& reply);

// Notes that the process has set its run flag, so that clearing it later cancels a wait.
void transport_note_run_flag(node_connection& link);

void transport_close(node_connection& link);
