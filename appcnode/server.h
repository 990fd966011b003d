// The node's listening socket and its client sessions: framing, the version exchange and the
// proof of the shared secret, one outstanding verb per session, cancellation. A session reads
// its next verb only once the reply to the last one is written: what a client sends and does
// not read back stays in its own socket buffers, not in the node. A session that sends a
// malformed or oversized frame, a second verb while one is outstanding, or a wrong hello is
// disconnected; its TPs end as if the process had gone.
//
// Access (access.h): a connection from an address outside ALLOW is closed at once and logged
// once per address and minute; a session that has not completed its hello (and proof) within
// the "node_hello" limit (5 s) is closed, and so is one with no verb pending for longer than
// IDLE_TIMEOUT, when that is set. A failed accept (out of descriptors, say) is retried after a
// wait that grows from 100 ms to 1 s, and logged once per episode, with the count at its end.
//
// Runs on the event loop's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <asio.hpp>

#include "appcnode/access.h"
#include "appcnode/engine.h"

class client_session;

class node_server {
 public:
  // idle_limit zero: sessions may stay idle without bound.
  node_server(asio::io_context& io, node_engine& engine, const access_policy& access,
              std::chrono::seconds idle_limit);
  ~node_server();
  // Binds and listens; false with the reason on failure.
  bool listen(const asio::ip::tcp::endpoint& endpoint, std::string& error);
  asio::ip::tcp::endpoint local_endpoint() const;
  // Closes the listener and every session.
  void stop();

  // Called by sessions.
  void deliver(engine_owner session, const wire_verb_reply& reply);
  void session_closed(engine_owner session, const char* reason);
  node_engine& engine() { return engine_; }
  const access_policy& access() const { return access_; }
  std::chrono::milliseconds hello_limit() const { return hello_limit_; }
  std::chrono::seconds idle_limit() const { return idle_limit_; }

 private:
  void accept();
  void accept_failed(const asio::error_code& error);
  bool admitted(asio::ip::tcp::socket& socket);

  asio::io_context& io_;
  node_engine& engine_;
  asio::ip::tcp::acceptor acceptor_;
  const access_policy& access_;
  const std::chrono::milliseconds hello_limit_;
  const std::chrono::seconds idle_limit_;
  refusal_log refusals_;
  // The episode of failed accepts in progress (failures 0: none).
  asio::steady_timer accept_pause_;
  std::chrono::milliseconds accept_wait_{0};
  unsigned long accept_failures_ = 0;
  std::chrono::steady_clock::time_point accept_failing_since_{};
  std::map<engine_owner, std::shared_ptr<client_session>> sessions_;
  engine_owner next_session_ = 1;
};
