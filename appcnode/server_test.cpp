// The node's sessions against clients that break the protocol: each is refused and
// disconnected, and the node goes on serving everyone else.
#include "appcnode/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appc_client/testnode.h"
#include "platform/appc_client/wire.h"
#include "platform/net.h"

namespace {

const char* const configuration = R"(
[NODE]
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=A
HOST_TPS=ECHOTP
[TP ECHOTP]
KIND=echo
)";

std::vector<unsigned char> join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

std::vector<unsigned char> hello_frame(std::uint16_t version, std::uint32_t magic = wire_magic) {
  wire_hello hello;
  hello.version = version;
  hello.magic = magic;
  return wire_frame(hello);
}

// RECEIVE_ALLOCATE for the local TP A, which waits: nobody allocates to A.
std::vector<unsigned char> receive_allocate_frame() {
  wire_verb_request request;
  request.opcode = AP_RECEIVE_ALLOCATE;
  request.tp_name.fill('\x40');
  request.tp_name[0] = '\xC1';
  return wire_frame(request);
}

struct raw_outcome {
  bool closed = false;
  std::vector<unsigned char> received;
};

// Sends the bytes on a connection of its own and reads until the node closes it (or 5 s).
raw_outcome send_raw(const std::string& endpoint, const std::vector<unsigned char>& bytes) {
  std::size_t colon = endpoint.rfind(':');
  net_socket socket =
      net_connect_to(endpoint.substr(0, colon).c_str(), endpoint.substr(colon + 1).c_str());
  raw_outcome outcome;
  if (socket == net_invalid_socket) return outcome;
  net_send(socket, bytes.data(), static_cast<int>(bytes.size()));
  for (int slice = 0; slice < 50 && !outcome.closed; ++slice) {
    if (net_wait_readable(socket, 100) <= 0) continue;
    unsigned char chunk[512];
    int result = net_recv(socket, chunk, sizeof chunk);
    if (result <= 0) {
      outcome.closed = true;
    } else {
      outcome.received.insert(outcome.received.end(), chunk, chunk + result);
    }
  }
  net_close(socket);
  return outcome;
}

TEST(ServerTest, ProtocolBreakersAreDisconnectedAndOthersServed) {
  test_node node;
  ASSERT_TRUE(node.start(APPCNODE_PATH, configuration));
  ASSERT_EQ(net_startup(), 0);
  std::vector<unsigned char> hello = hello_frame(wire_version);
  std::vector<unsigned char> truncated_verb = receive_allocate_frame();
  truncated_verb.pop_back();
  truncated_verb[0] = static_cast<unsigned char>(truncated_verb[0] - 1);
  std::vector<unsigned char> retired_posted_verb = receive_allocate_frame();
  retired_posted_verb[wire_header_size] = 6;
  struct breaker_case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::size_t reply_bytes;  // the hello reply, when the hello was good
  };
  const std::size_t hello_reply_size = wire_frame(wire_hello_reply{}).size();
  const breaker_case cases[] = {
      {"oversized frame", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, 0},
      {"empty frame", {0, 0, 0, 0}, 0},
      {"verb before hello", receive_allocate_frame(), 0},
      {"hello with a wrong magic", hello_frame(wire_version, 0x12345678), 0},
      {"unknown message type", join({hello, {1, 0, 0, 0, 9}}), hello_reply_size},
      {"malformed verb", join({hello, truncated_verb}), hello_reply_size},
      {"second hello", join({hello, hello}), hello_reply_size},
      {"two verbs at once", join({hello, receive_allocate_frame(), receive_allocate_frame()}),
       hello_reply_size},
      {"a verb under the posted type of version 2", join({hello, retired_posted_verb}),
       hello_reply_size},
  };
  for (const breaker_case& c : cases) {
    SCOPED_TRACE(c.what);
    raw_outcome outcome = send_raw(node.endpoint(), c.bytes);
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.received.size(), c.reply_bytes);
  }

  // A client of another protocol version is told so, in the short form every version reads,
  // then disconnected.
  raw_outcome refused = send_raw(node.endpoint(), hello_frame(wire_version + 1));
  EXPECT_TRUE(refused.closed);
  wire_version_refusal reply;
  ASSERT_EQ(refused.received.size(), wire_header_size + 9);
  ASSERT_TRUE(wire_decode(std::span<const unsigned char>(refused.received).subspan(4), reply));
  EXPECT_EQ(reply.status, wire_hello_version_refused);
  EXPECT_EQ(reply.version, wire_version);

  // The node still serves a well-behaved client.
  ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
  std::string echoed;
  EXPECT_EQ(run_echo_conversation("STILL HERE", &echoed).header.primary_rc, AP_DEALLOC_NORMAL);
  EXPECT_EQ(echoed, "STILL HERE");
  WinAPPCCleanup();
  EXPECT_EQ(node.stop(), 0);
  EXPECT_NE(node.log_text().find("frame length refused"), std::string::npos);
}

// A connection that speaks the wire by hand, one frame at a time.
class raw_client {
 public:
  explicit raw_client(const std::string& endpoint) {
    std::size_t colon = endpoint.rfind(':');
    socket_ = net_connect_to(endpoint.substr(0, colon).c_str(), endpoint.substr(colon + 1).c_str());
  }
  ~raw_client() {
    if (socket_ != net_invalid_socket) net_close(socket_);
  }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  bool send(const std::vector<unsigned char>& frame) {
    return net_send(socket_, frame.data(), static_cast<int>(frame.size())) ==
           static_cast<int>(frame.size());
  }
  // The next frame's body; empty once the node has closed the connection or after 5 s.
  std::vector<unsigned char> next_body() {
    while (true) {
      if (inbox_.size() >= wire_header_size) {
        long length = wire_body_length(
            std::span<const unsigned char, wire_header_size>(inbox_.data(), wire_header_size));
        if (length > 0 && inbox_.size() >= wire_header_size + static_cast<std::size_t>(length)) {
          std::vector<unsigned char> body(inbox_.begin() + wire_header_size,
                                          inbox_.begin() + wire_header_size + length);
          inbox_.erase(inbox_.begin(), inbox_.begin() + wire_header_size + length);
          return body;
        }
      }
      if (!fill(5000)) return {};
    }
  }
  // True when the node closes the connection within the time, with nothing more sent.
  bool closed_within(int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!fill(50) && eof_) return inbox_.empty();
    }
    return false;
  }

 private:
  // False on end of stream, error or timeout.
  bool fill(int timeout_ms) {
    if (socket_ == net_invalid_socket || eof_) return false;
    if (net_wait_readable(socket_, timeout_ms) <= 0) return false;
    unsigned char chunk[512];
    int result = net_recv(socket_, chunk, sizeof chunk);
    if (result <= 0) {
      eof_ = true;
      return false;
    }
    inbox_.insert(inbox_.end(), chunk, chunk + result);
    return true;
  }

  net_socket socket_ = net_invalid_socket;
  std::vector<unsigned char> inbox_;
  bool eof_ = false;
};

// A file only its owner may read, holding text.
std::string private_file(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::remove(path.c_str());
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(file, 0);
  EXPECT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(file);
  return path;
}

// The test configuration with keys added to its [NODE] section (a second section of that name
// would be ignored).
std::string configuration_with(const std::string& node_keys) {
  std::string text = configuration;
  text.insert(text.find("[NODE]\n") + 7, node_keys);
  return text;
}

std::vector<unsigned char> proof_frame(std::vector<unsigned char> mac) {
  wire_proof proof;
  proof.mac = std::move(mac);
  return wire_frame(proof);
}

std::vector<unsigned char> mac_of(const std::string& secret, const wire_nonce& nonce) {
  std::vector<unsigned char> key(secret.begin(), secret.end());
  sha256_digest mac = wire_proof_of(key, nonce);
  return std::vector<unsigned char>(mac.begin(), mac.end());
}

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file as an editor leaves it: the line end is not part of the secret.
    secret_path_ = private_file("appcnode_server_test.secret", secret_ + "\n");
    ASSERT_TRUE(
        node_.start(APPCNODE_PATH, configuration_with("SECRET_FILE=" + secret_path_ + "\n")));
    ASSERT_EQ(net_startup(), 0);
  }
  void TearDown() override {
    set_node_secret_file("");
    std::remove(secret_path_.c_str());
  }

  // Sends the hello and returns the node's challenge.
  wire_nonce challenge(raw_client& client) {
    wire_hello_reply reply;
    EXPECT_TRUE(client.send(hello_frame(wire_version)));
    EXPECT_TRUE(wire_decode(client.next_body(), reply));
    EXPECT_EQ(reply.status, wire_hello_proof_required);
    return reply.nonce;
  }

  const std::string secret_ = "correct horse battery staple";
  std::string secret_path_;
  test_node node_;
};

// The node asks every client for the proof of the secret: a fresh nonce per connection, the
// HMAC of it under the secret; a wrong or missing proof is refused and the connection closed,
// each with one log line. The secret itself never appears in the log.
TEST_F(SecretTest, OnlyAClientThatProvesTheSecretIsServed) {
  raw_client first(node_.endpoint());
  raw_client second(node_.endpoint());
  const wire_nonce nonce = challenge(first);
  EXPECT_NE(nonce, wire_nonce{});
  EXPECT_NE(challenge(second), nonce);

  struct proof_case {
    const char* what;
    std::function<std::vector<unsigned char>(const wire_nonce&)> frame;
    bool accepted;
    const char* log_piece;  // the refusal's log line, when refused with a reply
  };
  const proof_case cases[] = {
      {"a proof under another secret",
       [&](const wire_nonce& n) { return proof_frame(mac_of(secret_ + "x", n)); }, false,
       "wrong proof of the shared secret"},
      {"a proof of another nonce",
       [&](const wire_nonce&) { return proof_frame(mac_of(secret_, wire_nonce{})); }, false,
       "wrong proof of the shared secret"},
      {"the secret itself",
       [&](const wire_nonce&) {
         return proof_frame(std::vector<unsigned char>(secret_.begin(), secret_.end()));
       },
       false, "wrong proof of the shared secret"},
      {"no proof (a client without a secret)", [&](const wire_nonce&) { return proof_frame({}); },
       false, "no proof of the shared secret"},
      // Last: the lines of its session may come at any time after.
      {"the right proof", [&](const wire_nonce& n) { return proof_frame(mac_of(secret_, n)); },
       true, nullptr},
  };
  for (const proof_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log_before = node_.log_text();
    raw_client client(node_.endpoint());
    ASSERT_TRUE(client.send(c.frame(challenge(client))));
    wire_proof_reply verdict;
    ASSERT_TRUE(wire_decode(client.next_body(), verdict));
    EXPECT_EQ(verdict.status, c.accepted ? wire_proof_accepted : wire_proof_refused);
    if (c.accepted) {
      ASSERT_TRUE(client.send(receive_allocate_frame()));  // in: a verb is taken
      EXPECT_FALSE(client.closed_within(300));
      continue;
    }
    EXPECT_TRUE(client.closed_within(2000));
    // The node logs the refusal once the connection is closed.
    std::string logged;
    for (int slice = 0; slice < 100 && count_of(logged, "\n") == 0; ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      logged = node_.log_text().substr(log_before.size());
    }
    EXPECT_EQ(count_of(logged, "\n"), 1u) << logged;
    EXPECT_EQ(count_of(logged, c.log_piece), 1u) << logged;
    EXPECT_EQ(count_of(logged, "from 127.0.0.1"), 1u) << logged;
  }

  // A verb in place of the proof ends the connection without an answer.
  raw_client skipping(node_.endpoint());
  challenge(skipping);
  ASSERT_TRUE(skipping.send(receive_allocate_frame()));
  EXPECT_TRUE(skipping.closed_within(2000));
  EXPECT_EQ(count_of(node_.log_text(), secret_), 0u);
}

// Through the client library: the secret file named by APPCNODE_SECRET_FILE gets a program in;
// a wrong one or none is named in one line on standard error and every verb fails.
TEST_F(SecretTest, TheClientProvesTheSecretOfItsFile) {
  const std::string wrong_path =
      private_file("appcnode_server_test.wrong", "not the secret at all");
  struct client_case {
    const char* what;
    const char* secret_file;  // null: none
    bool served;
    std::string message;
  };
  const client_case cases[] = {
      {"the right secret", secret_path_.c_str(), true, ""},
      {"a wrong secret", wrong_path.c_str(), false,
       "APPC node at " + node_.endpoint() + " refused this program's secret: APPC verbs fail\n"},
      {"no secret", nullptr, false,
       "APPC node at " + node_.endpoint() +
           " requires a shared secret, and this program has none (APPCNODE_SECRET_FILE, or "
           "SECRET_FILE in nodeappc.ini): APPC verbs fail\n"},
      {"a secret file that is not there", "/nonexistent/node.secret", false,
       "APPC node at " + node_.endpoint() +
           " requires a shared secret, and the secret file /nonexistent/node.secret cannot be "
           "read: APPC verbs fail\n"},
  };
  for (const client_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A connection made ends the outage the previous case may have reported.
    set_node_secret_file(secret_path_);
    ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
    WinAPPCCleanup();
    set_node_secret_file(c.secret_file != nullptr ? c.secret_file : "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinAPPCStartup(winappc_version_requested, nullptr) == 0, c.served);
    vcb_block started = run_tp_started("LOCALLU", "NETGATE");
    vcb_block again = run_tp_started("LOCALLU", "NETGATE");
    WinAPPCCleanup();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);  // once, not per verb
    EXPECT_EQ(started.header.primary_rc, c.served ? AP_OK : AP_COMM_SUBSYSTEM_NOT_LOADED);
    EXPECT_EQ(again.header.primary_rc, c.served ? AP_OK : AP_COMM_SUBSYSTEM_NOT_LOADED);
  }
  std::remove(wrong_path.c_str());
}

// A client that does not complete its hello within the limit is closed, and so is one that
// stays idle beyond IDLE_TIMEOUT; a client waiting in a verb is never idle.
TEST(ServerLimitsTest, SilentAndIdleClientsAreClosed) {
  setenv("GATEWAY_TEST_TIME_LIMITS", "node_hello=300", 1);
  test_node node;
  // A is the local TP the waiting client's RECEIVE_ALLOCATE names.
  const bool started =
      node.start(APPCNODE_PATH, configuration_with("LOCAL_TPS=A\nIDLE_TIMEOUT=1\n"));
  unsetenv("GATEWAY_TEST_TIME_LIMITS");
  ASSERT_TRUE(started);
  ASSERT_EQ(net_startup(), 0);
  raw_client silent(node.endpoint());
  raw_client half_hello(node.endpoint());
  std::vector<unsigned char> hello = hello_frame(wire_version);
  ASSERT_TRUE(half_hello.send(std::vector<unsigned char>(hello.begin(), hello.begin() + 6)));
  raw_client idle(node.endpoint());
  ASSERT_TRUE(idle.send(hello));
  raw_client waiting(node.endpoint());
  ASSERT_TRUE(waiting.send(hello));
  wire_hello_reply reply;
  ASSERT_TRUE(wire_decode(idle.next_body(), reply));
  EXPECT_EQ(reply.status, wire_hello_accepted);
  ASSERT_TRUE(wire_decode(waiting.next_body(), reply));
  ASSERT_TRUE(waiting.send(receive_allocate_frame()));

  EXPECT_TRUE(silent.closed_within(2000));
  EXPECT_TRUE(half_hello.closed_within(2000));
  EXPECT_FALSE(waiting.closed_within(1500));  // past the idle limit, but waiting in a verb
  EXPECT_TRUE(idle.closed_within(2000));
  node.stop();
  const std::string log = node.log_text();
  EXPECT_EQ(count_of(log, "hello not completed in time"), 2u) << log;
  EXPECT_EQ(count_of(log, "idle for longer than IDLE_TIMEOUT"), 1u) << log;
}

}  // namespace
