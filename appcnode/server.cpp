#include "appcnode/server.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "appcnode/node_log.h"
#include "platform/time_limit.h"

using clock_type = std::chrono::steady_clock;

class client_session : public std::enable_shared_from_this<client_session> {
 public:
  client_session(node_server& server, engine_owner id, asio::ip::tcp::socket socket,
                 std::string peer)
      : server_(server), id_(id), socket_(std::move(socket)), peer_(std::move(peer)),
        timer_(socket_.get_executor()) {}

  void start() {
    arm_timer(server_.hello_limit());
    read_more();
  }

  void send(std::vector<unsigned char> frame) {
    outgoing_.push_back(std::move(frame));
    if (outgoing_.size() == 1) write_next();
  }

  // Why the node ended the session on purpose (a refused proof), or null.
  const char* closing_reason() const {
    return closing_reason_.empty() ? nullptr : closing_reason_.c_str();
  }

  void verb_answered() {
    verb_outstanding_ = false;
    arm_idle_timer();
  }

  // Closes the socket at once; pending handlers see the closed socket and stop.
  void close() {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

 private:
  // Reads what arrives and takes the whole frames in it, in order. A reply being written
  // stops both: the next verb is read only once the last reply has left, so a client that
  // does not read its replies is not read either, and no session holds more than one reply
  // and one read's worth of bytes (a verb that waits, e.g. RECEIVE_ALLOCATE, leaves nothing to
  // write: its cancel can still arrive).
  void read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(chunk_),
                            [self](const asio::error_code& error, std::size_t length) {
                              if (error) return self->server_.session_closed(self->id_, nullptr);
                              self->inbox_.insert(self->inbox_.end(), self->chunk_.begin(),
                                                  self->chunk_.begin() + static_cast<long>(length));
                              self->take_and_read();
                            });
  }

  // Takes the frames the inbox holds, then reads on unless a reply is being written (the
  // write resumes it) or the session ends.
  void take_and_read() {
    if (const char* refusal = take_frames()) return server_.session_closed(id_, refusal);
    if (closing_) return;
    if (outgoing_.empty()) {
      read_more();
    } else {
      read_paused_ = true;
    }
  }

  const char* take_frames() {
    std::size_t used = 0;
    while (!closing_ && outgoing_.empty() && inbox_.size() - used >= wire_header_size) {
      long length = wire_body_length(
          std::span<const unsigned char, wire_header_size>(inbox_.data() + used, wire_header_size));
      if (length < 0) return "frame length refused";
      std::size_t frame_size = wire_header_size + static_cast<std::size_t>(length);
      if (inbox_.size() - used < frame_size) break;
      body_.assign(inbox_.begin() + static_cast<long>(used + wire_header_size),
                   inbox_.begin() + static_cast<long>(used + frame_size));
      used += frame_size;
      if (const char* refusal = handle()) return refusal;
    }
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(used));
    return nullptr;
  }

  // Null when the message was taken, else why the session must end.
  const char* handle() {
    std::uint8_t type = wire_body_type(body_);
    if (!greeted_) return awaiting_proof_ ? take_proof(type) : take_hello(type);
    if (type == static_cast<std::uint8_t>(wire_type::verb)) {
      wire_verb_request request;
      if (!wire_decode(body_, request)) return "malformed verb";
      if (verb_outstanding_) return "verb while another is outstanding";
      verb_outstanding_ = true;
      timer_.cancel();
      node_server& server = server_;
      engine_owner id = id_;
      server_.engine().execute(
          id_, request, [&server, id](const wire_verb_reply& reply) { server.deliver(id, reply); });
      return nullptr;
    }
    if (type == static_cast<std::uint8_t>(wire_type::cancel)) {
      if (body_.size() != 1) return "malformed cancel";
      // A cancel that crossed the reply on the wire finds nothing to cancel.
      if (verb_outstanding_) server_.engine().cancel(id_);
      return nullptr;
    }
    return "unknown message type";
  }

  // The hello: a client of another version is told so in the form every version reads; a
  // node with a secret challenges the client, otherwise the client is in.
  const char* take_hello(std::uint8_t type) {
    wire_hello hello;
    if (type != static_cast<std::uint8_t>(wire_type::hello) || !wire_decode(body_, hello) ||
        hello.magic != wire_magic) {
      return "no hello";
    }
    if (hello.version != wire_version) {
      closing_ = true;
      node_log("client %llu: protocol version %u refused", ull(), hello.version);
      send(wire_frame(wire_version_refusal{}));
      return nullptr;
    }
    process_id_ = hello.process_id;
    wire_hello_reply reply;
    if (server_.access().secret.empty()) {
      welcome();
    } else {
      if (!draw_nonce(nonce_)) return "no random bytes for the challenge";
      reply.status = wire_hello_proof_required;
      reply.nonce = nonce_;
      awaiting_proof_ = true;
    }
    send(wire_frame(reply));
    return nullptr;
  }

  // The answer to the challenge. A wrong or missing proof is told so, then the session ends
  // with the one log line that names the reason.
  const char* take_proof(std::uint8_t type) {
    wire_proof proof;
    if (type != static_cast<std::uint8_t>(wire_type::proof) || !wire_decode(body_, proof)) {
      return "no proof of the shared secret";
    }
    awaiting_proof_ = false;
    const sha256_digest expected = wire_proof_of(server_.access().secret, nonce_);
    wire_proof_reply reply;
    if (equal_in_constant_time(proof.mac, expected)) {
      welcome();
    } else {
      reply.status = wire_proof_refused;
      closing_ = true;
      closing_reason_ = std::string(proof.mac.empty() ? "no proof of the shared secret"
                                                      : "wrong proof of the shared secret") +
                        " from " + peer_ + " (process " + std::to_string(process_id_) + ")";
    }
    send(wire_frame(reply));
    return nullptr;
  }

  void welcome() {
    greeted_ = true;
    node_log("client %llu: process %u connected from %s", ull(), process_id_, peer_.c_str());
    arm_idle_timer();
  }

  // One timer serves both limits: the hello's until the client is in, then IDLE_TIMEOUT's
  // while no verb is pending.
  void arm_timer(clock_type::duration limit) {
    timer_.expires_after(limit);
    auto self = shared_from_this();
    timer_.async_wait([self](const asio::error_code& error) {
      if (error || self->timer_.expiry() > clock_type::now()) return;  // cancelled or re-armed
      if (!self->greeted_) {
        return self->server_.session_closed(self->id_, "hello not completed in time");
      }
      if (!self->verb_outstanding_ && self->server_.idle_limit().count() > 0) {
        self->server_.session_closed(self->id_, "idle for longer than IDLE_TIMEOUT");
      }
    });
  }

  void arm_idle_timer() {
    if (server_.idle_limit().count() > 0 && !verb_outstanding_) {
      arm_timer(server_.idle_limit());
    } else {
      timer_.cancel();
    }
  }

  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(outgoing_.front()),
                      [self](const asio::error_code& error, std::size_t) {
                        if (error) return self->server_.session_closed(self->id_, nullptr);
                        self->outgoing_.pop_front();
                        if (!self->outgoing_.empty()) return self->write_next();
                        if (self->closing_) {
                          return self->server_.session_closed(self->id_, nullptr);
                        }
                        if (self->read_paused_) {
                          self->read_paused_ = false;
                          self->take_and_read();
                        }
                      });
  }

  unsigned long long ull() const { return static_cast<unsigned long long>(id_); }

  node_server& server_;
  engine_owner id_;
  asio::ip::tcp::socket socket_;
  const std::string peer_;  // the client's address, for the log
  asio::steady_timer timer_;
  std::array<unsigned char, 16384> chunk_{};
  std::vector<unsigned char> inbox_;  // received bytes not yet taken as frames
  std::vector<unsigned char> body_;
  std::deque<std::vector<unsigned char>> outgoing_;
  bool greeted_ = false;
  bool awaiting_proof_ = false;
  wire_nonce nonce_{};
  std::uint32_t process_id_ = 0;
  bool closing_ = false;
  std::string closing_reason_;  // for the log, when the node ends the session on purpose
  bool verb_outstanding_ = false;
  bool read_paused_ = false;  // reading waits for the reply being written
};

node_server::node_server(asio::io_context& io, node_engine& engine, const access_policy& access,
                         std::chrono::seconds idle_limit)
    : io_(io), engine_(engine), acceptor_(io), access_(access),
      hello_limit_(time_limit("node_hello", std::chrono::seconds(5))), idle_limit_(idle_limit),
      accept_pause_(io) {}

node_server::~node_server() { stop(); }

bool node_server::listen(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
  asio::error_code failure;
  acceptor_.open(endpoint.protocol(), failure);
  if (!failure) acceptor_.set_option(asio::socket_base::reuse_address(true), failure);
  if (!failure) acceptor_.bind(endpoint, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    error = failure.message();
    asio::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  accept();
  return true;
}

asio::ip::tcp::endpoint node_server::local_endpoint() const {
  asio::error_code ignored;
  return acceptor_.local_endpoint(ignored);
}

void node_server::accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) return accept_failed(error);
    if (accept_failures_ > 0) {
      const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
          clock_type::now() - accept_failing_since_);
      node_log("accepting again after %lu failed accepts in %.1f s", accept_failures_,
               static_cast<double>(lasted.count()) / 1000.0);
      accept_failures_ = 0;
    }
    if (admitted(socket)) {
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      asio::ip::tcp::endpoint peer = socket.remote_endpoint(ignored);
      engine_owner id = next_session_++;
      auto session = std::make_shared<client_session>(*this, id, std::move(socket),
                                                      peer.address().to_string());
      sessions_[id] = session;
      session->start();
    }
    accept();
  });
}

// Accepting at once again would fail again at once (the pending connection stays queued while
// the process is out of descriptors): the node waits instead, 100 ms at first, doubling up to
// 1 s, and logs the episode's first failure only.
void node_server::accept_failed(const asio::error_code& error) {
  constexpr std::chrono::milliseconds first_wait(100);
  constexpr std::chrono::milliseconds longest_wait(1000);
  if (accept_failures_++ == 0) {
    accept_failing_since_ = clock_type::now();
    accept_wait_ = first_wait;
    node_log("accept failed: %s; the next tries wait %lld ms, growing to %lld ms",
             error.message().c_str(), static_cast<long long>(first_wait.count()),
             static_cast<long long>(longest_wait.count()));
  } else {
    accept_wait_ = std::min(accept_wait_ * 2, longest_wait);
  }
  accept_pause_.expires_after(accept_wait_);
  accept_pause_.async_wait([this](const asio::error_code& failure) {
    if (!failure && acceptor_.is_open()) accept();
  });
}

// A connection from outside ALLOW is closed before it costs more than its descriptor.
bool node_server::admitted(asio::ip::tcp::socket& socket) {
  asio::error_code failure;
  asio::ip::tcp::endpoint peer = socket.remote_endpoint(failure);
  if (!failure && access_allows(access_, peer.address())) return true;
  if (!failure && refusals_.should_log(peer.address(), clock_type::now())) {
    node_log("connection from %s refused: not in ALLOW (logged once a minute per address)",
             peer.address().to_string().c_str());
  }
  asio::error_code ignored;
  socket.close(ignored);
  return false;
}

void node_server::deliver(engine_owner session, const wire_verb_reply& reply) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  found->second->verb_answered();
  found->second->send(wire_frame(reply));
}

void node_server::session_closed(engine_owner session, const char* reason) {
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  std::shared_ptr<client_session> closing = found->second;
  if (reason == nullptr) reason = closing->closing_reason();
  sessions_.erase(found);
  closing->close();
  engine_.owner_gone(session);
  node_log("client %llu disconnected%s%s; %zu TPs and %zu conversations remain",
           static_cast<unsigned long long>(session), reason != nullptr ? ": " : "",
           reason != nullptr ? reason : "", engine_.tp_count(), engine_.conversation_count());
}

void node_server::stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  while (!sessions_.empty()) session_closed(sessions_.begin()->first, "node stopping");
}
