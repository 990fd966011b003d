// The client's connection to the APPC node: where the node is, the version exchange and the
// proof of the shared secret, one verb and its reply at a time, the cancel of a verb the
// program gives up, and the bounds that keep a hung node from holding the program.
//
// Bounds (standard values; tests shorten them by name, platform/time_limit.h):
// - node_connect, 3 s: the TCP connect, over every address the endpoint's host resolves to,
//   the version exchange and the proof. Past it the node cannot be reached.
// - node_verb, 30 s: the reply to a verb that does not wait for a partner (all but
//   RECEIVE_ALLOCATE, MC_RECEIVE_AND_WAIT, MC_CONFIRM and MC_DEALLOCATE of type sync level,
//   which wait as long as the partner takes). Past it the node is taken as lost.
// - node_cancel, 3 s: the answer to a cancel. Past it the verb is given up.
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
  lost,      // the connection failed, or a verb that does not wait had no reply within
             // node_verb; the connection is closed
  given_up,  // cancelled, and the node did not answer within node_cancel; the connection is
             // closed
};
// Asked about every 50 ms while a verb waits for its reply, on the calling thread: true once
// the program wants the verb cancelled.
using transport_cancel_check = bool (*)();
// Sends one verb and waits for its reply. Once wants_cancel says so, the node is asked to
// cancel the verb (once).
exchange_result transport_exchange(node_connection& link, const wire_verb_request& request,
                                   wire_verb_reply& reply, transport_cancel_check wants_cancel);

void transport_close(node_connection& link);
