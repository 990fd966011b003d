// The node's sessions against clients that break the protocol: each is refused and
// disconnected, and the node goes on serving everyone else.
#include "appcnode/server.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appc_client/testnode.h"
#include "platform/net.h"
#include "platform/appc_client/wire.h"

namespace {

const char* const configuration = R"(
[NODE]
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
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

// A verb sent as posted with fields a client may never post.
std::vector<unsigned char> posted_frame(std::uint16_t opcode, std::uint32_t conv_id) {
  wire_verb_request request;
  request.posted = true;
  request.opcode = opcode;
  request.conv_id = conv_id;
  return wire_frame(request);
}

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
      {"posted verb of an unknown TP", join({hello, posted_frame(AP_M_ALLOCATE, 1)}),
       hello_reply_size},
      {"posted verb while one is outstanding",
       join({hello, receive_allocate_frame(), posted_frame(AP_M_SEND_DATA, 1)}),
       hello_reply_size},
  };
  for (const breaker_case& c : cases) {
    SCOPED_TRACE(c.what);
    raw_outcome outcome = send_raw(node.endpoint(), c.bytes);
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.received.size(), c.reply_bytes);
  }

  // A client of another protocol version is told so, then disconnected.
  raw_outcome refused = send_raw(node.endpoint(), hello_frame(wire_version + 1));
  EXPECT_TRUE(refused.closed);
  wire_hello_reply reply;
  ASSERT_EQ(refused.received.size(), hello_reply_size);
  ASSERT_TRUE(wire_decode(std::span<const unsigned char>(refused.received).subspan(4), reply));
  EXPECT_EQ(reply.status, wire_hello_version_refused);
  EXPECT_EQ(reply.version, wire_version);

  // The node still serves a well-behaved client.
  ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
  test_tp_id tp = tp_of(run_tp_started("LOCALLU", "NETGATE"));
  std::uint32_t conv_id = run_allocate(tp, "HOSTLU", "ECHOTP", "#INTER", AP_NONE).allocate.conv_id;
  run_send_data(tp, conv_id, "STILL HERE");
  unsigned char buffer[20];
  vcb_block answer = run_receive(tp, conv_id, sizeof buffer, buffer);
  EXPECT_EQ(answer.header.primary_rc, AP_DEALLOC_NORMAL);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), answer.rcvwait.dlen), "STILL HERE");
  WinAPPCCleanup();
  EXPECT_EQ(node.stop(), 0);
  EXPECT_NE(node.log_text().find("frame length refused"), std::string::npos);
}

// A session of raw frames that has started a TP and allocated one conversation: what a
// client knows before it may post.
struct started_session {
  net_socket socket = net_invalid_socket;
  std::vector<unsigned char> inbox;  // received bytes not yet taken as frames
  wire_verb_reply started;
  wire_verb_reply allocated;

  explicit started_session(const std::string& endpoint) {
    const std::size_t colon = endpoint.rfind(':');
    socket = net_connect_to(endpoint.substr(0, colon).c_str(), endpoint.substr(colon + 1).c_str());
    wire_verb_request tp_started;
    tp_started.opcode = AP_TP_STARTED;
    tp_started.lu_alias = {'L', 'O', 'C', 'A', 'L', 'L', 'U', ' '};
    tp_started.tp_name.fill('\x40');
    tp_started.tp_name[0] = '\xC1';
    const std::vector<unsigned char> greeting = join({hello_frame(wire_version), wire_frame(tp_started)});
    net_send(socket, greeting.data(), static_cast<int>(greeting.size()));
    wire_hello_reply hello;
    EXPECT_TRUE(wire_decode(next_body(), hello));
    EXPECT_TRUE(wire_decode(next_body(), started));
    send(wire_frame(verb(AP_M_ALLOCATE, false)));
    EXPECT_TRUE(wire_decode(next_body(), allocated));
  }
  ~started_session() { net_close(socket); }

  // A verb request of the started TP; an allocation carries the accepted names.
  wire_verb_request verb(std::uint16_t opcode, bool posted) const {
    wire_verb_request request;
    request.posted = posted;
    request.opcode = opcode;
    request.opext = AP_MAPPED_CONVERSATION;
    request.tp_id = started.tp_id;
    request.plu_alias = {'H', 'O', 'S', 'T', 'L', 'U', ' ', ' '};
    request.mode_name = {'\x7B', '\xC9', '\xD5', '\xE3', '\xC5', '\xD9', '\x40', '\x40'};  // #INTER
    request.tp_name.fill('\x40');
    const char echo_tp[] = {'\xC5', '\xC3', '\xC8', '\xD6', '\xE3', '\xD7'};  // ECHOTP
    std::copy(std::begin(echo_tp), std::end(echo_tp), request.tp_name.begin());
    return request;
  }
  // The next frame's body, or empty when none comes within 5 s.
  std::vector<unsigned char> next_body() {
    for (int slice = 0; slice < 50; ++slice) {
      if (inbox.size() >= wire_header_size) {
        const long length = wire_body_length(
            std::span<const unsigned char, wire_header_size>(inbox.data(), wire_header_size));
        const std::size_t frame_size = wire_header_size + static_cast<std::size_t>(length);
        if (length > 0 && inbox.size() >= frame_size) {
          std::vector<unsigned char> body(inbox.begin() + wire_header_size,
                                          inbox.begin() + static_cast<long>(frame_size));
          inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(frame_size));
          return body;
        }
      }
      if (net_wait_readable(socket, 100) <= 0) continue;
      unsigned char chunk[512];
      const int result = net_recv(socket, chunk, sizeof chunk);
      if (result <= 0) break;
      inbox.insert(inbox.end(), chunk, chunk + result);
    }
    return {};
  }
  bool send(const std::vector<unsigned char>& bytes) const {
    return net_send(socket, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // True when the node closed the connection within 5 s without a word.
  bool closed_by_node() const {
    for (int slice = 0; slice < 50; ++slice) {
      if (net_wait_readable(socket, 100) <= 0) continue;
      unsigned char byte;
      return net_recv(socket, &byte, 1) <= 0;
    }
    return false;
  }
};

// Posted verbs in the raw: the node executes what a client may post under the reserved
// identifier and disconnects a client that posts anything else.
TEST(ServerTest, PostedVerbsRunAheadOfTheNextVerbAndBreachesEndTheSession) {
  test_node node;
  ASSERT_TRUE(node.start(APPCNODE_PATH, configuration));
  ASSERT_EQ(net_startup(), 0);
  {
    started_session session(node.endpoint());
    // An identifier is kept once the client has allocated: the first allocation's is its own.
    EXPECT_EQ(session.started.reserved_conv_id, 0u);
    ASSERT_EQ(session.allocated.primary_rc, AP_OK);
    const std::uint32_t reserved = session.allocated.reserved_conv_id;
    ASSERT_NE(reserved, 0u);
    EXPECT_GT(reserved, session.allocated.conv_id);
    wire_verb_request allocate = session.verb(AP_M_ALLOCATE, true);
    allocate.conv_id = reserved;
    wire_verb_request send = session.verb(AP_M_SEND_DATA, true);
    send.conv_id = reserved;
    send.data = {0xC8, 0xC9};
    wire_verb_request receive = session.verb(AP_M_RECEIVE_AND_WAIT, false);
    receive.conv_id = reserved;
    receive.rtn_status = 1;
    receive.max_len = 100;
    ASSERT_TRUE(session.send(join({wire_frame(allocate), wire_frame(send), wire_frame(receive)})));
    wire_verb_reply reply;
    ASSERT_TRUE(wire_decode(session.next_body(), reply));
    EXPECT_EQ(reply.primary_rc, AP_DEALLOC_NORMAL);
    EXPECT_EQ(reply.data, send.data);
    EXPECT_NE(reply.reserved_conv_id, reserved);  // taken: the next one is kept
    EXPECT_NE(reply.reserved_conv_id, 0u);
  }
  struct breach_case {
    const char* what;
    std::function<wire_verb_request(const started_session&)> posted;
  };
  const breach_case cases[] = {
      {"an allocation without the reserved identifier",
       [](const started_session& s) {
         wire_verb_request r = s.verb(AP_M_ALLOCATE, true);
         r.conv_id = s.allocated.reserved_conv_id + 1;
         return r;
       }},
      {"an allocation the node refuses",
       [](const started_session& s) {
         wire_verb_request r = s.verb(AP_M_ALLOCATE, true);
         r.conv_id = s.allocated.reserved_conv_id;
         r.plu_alias.fill(' ');
         return r;
       }},
      {"a send on no conversation",
       [](const started_session& s) {
         wire_verb_request r = s.verb(AP_M_SEND_DATA, true);
         r.conv_id = s.allocated.reserved_conv_id;
         return r;
       }},
      {"a verb that waits", [](const started_session& s) {
         return s.verb(AP_M_RECEIVE_AND_WAIT, true);
       }},
  };
  for (const breach_case& c : cases) {
    SCOPED_TRACE(c.what);
    started_session session(node.endpoint());
    ASSERT_TRUE(session.send(wire_frame(c.posted(session))));
    EXPECT_TRUE(session.closed_by_node());
  }
  EXPECT_EQ(node.stop(), 0);
  const std::string log = node.log_text();
  for (const char* reason : {"posted allocation without the reserved conversation identifier",
                             "posted allocation refused", "posted send outside send state",
                             "verb that cannot be posted"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason;
  }
}

}  // namespace
