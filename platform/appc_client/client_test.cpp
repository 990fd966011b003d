// The client side of the APPC interface against a real appcnode (on the Windows target the
// Linux node, started from under wine): the block's inputs and outputs, the node missing,
// lost or hung, and waits that give way to the program's blocking hook.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/appc_client/testnode.h"
#include "platform/net.h"
#include "platform/run_flag.h"
#include "platform/winappc.h"

namespace {

const char* const configuration = R"(
[NODE]
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=SERVER
HOST_TPS=ECHOTP,UPPERTP,SLOWTP
[TP ECHOTP]
KIND=echo
[TP UPPERTP]
KIND=exec
COMMAND=tr a-z A-Z
TRANSLATE=1
[TP SLOWTP]
KIND=echo
DELAY_MS=5000
)";

// Points the client at endpoint, where no node answers, and runs start-up, two verbs (each
// must fail as the interface not loaded) and cleanup; returns what the client wrote on
// standard error meanwhile.
std::string errors_of_verbs_without_node(const std::string& endpoint) {
  set_node_endpoint(endpoint);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(WinAPPCStartup(winappc_version_requested, nullptr), 0);
  EXPECT_EQ(run_tp_started("LOCALLU", "NETGATE").header.primary_rc, AP_COMM_SUBSYSTEM_NOT_LOADED);
  EXPECT_EQ(run_receive_allocate("SERVER").header.primary_rc, AP_COMM_SUBSYSTEM_NOT_LOADED);
  WinAPPCCleanup();
  return ::testing::internal::GetCapturedStderr();
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node_.start(APPCNODE_PATH, configuration));
    ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
    vcb_block started = run_tp_started("LOCALLU", "NETGATE");
    ASSERT_EQ(started.header.primary_rc, AP_OK);
    tp_ = tp_of(started);
  }
  void TearDown() override {
    WinAPPCCleanup();
    run_flag_clear();
  }

  std::uint32_t allocate(const char* tp_name) {
    vcb_block allocated = run_allocate(tp_, "HOSTLU", tp_name, "#INTER", AP_NONE);
    EXPECT_EQ(allocated.header.primary_rc, AP_OK);
    return allocated.allocate.conv_id;
  }

  // One conversation with the echo TP: message goes out and comes back as it was.
  void expect_echoed(const std::string& message) {
    std::uint32_t conv_id = allocate("ECHOTP");
    EXPECT_EQ(run_send_data(tp_, conv_id, message).header.primary_rc, AP_OK);
    unsigned char buffer[100];
    vcb_block reply = run_receive(tp_, conv_id, sizeof buffer, buffer);
    EXPECT_EQ(reply.header.primary_rc, AP_DEALLOC_NORMAL);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), reply.rcvwait.dlen), message);
  }

  test_node node_;
  test_tp_id tp_{};
};

TEST_F(ClientTest, HostTpsAnswerThroughTheNode) {
  struct exchange_case {
    const char* tp_name;
    const char* message;
    const char* reply;
  };
  const exchange_case cases[] = {
      {"ECHOTP", "0001 HELLO", "0001 HELLO"},
      {"UPPERTP", "consulta de saldo", "CONSULTA DE SALDO"},
  };
  for (const exchange_case& c : cases) {
    SCOPED_TRACE(c.tp_name);
    std::uint32_t conv_id = allocate(c.tp_name);
    EXPECT_EQ(run_send_data(tp_, conv_id, ebcdic(c.message)).header.primary_rc, AP_OK);
    unsigned char buffer[100];
    vcb_block reply = run_receive(tp_, conv_id, sizeof buffer, buffer);
    EXPECT_EQ(reply.header.primary_rc, AP_DEALLOC_NORMAL);
    EXPECT_EQ(ascii(std::string(reinterpret_cast<char*>(buffer), reply.rcvwait.dlen)), c.reply);
  }
}

// The serving program is a 64-bit Linux one; on the Windows target this client is a 32-bit
// program under wine, so the two pointer widths converse through one node.
TEST_F(ClientTest, AProgramOfItsOwnServesTheConversation) {
  ASSERT_TRUE(node_.start_program(APPCPEER_PATH, node_.endpoint() + " SERVER"));
  std::uint32_t conv_id = allocate("SERVER");
  const std::string message = "FROM ANOTHER PROCESS";
  EXPECT_EQ(run_send_data(tp_, conv_id, message).header.primary_rc, AP_OK);
  unsigned char buffer[100];
  vcb_block reply = run_receive(tp_, conv_id, sizeof buffer, buffer);
  EXPECT_EQ(reply.header.primary_rc, AP_DEALLOC_NORMAL);
  EXPECT_EQ(reply.rcvwait.what_rcvd, AP_DATA_COMPLETE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), reply.rcvwait.dlen), "GOT:" + message);
}

TEST_F(ClientTest, ReceivedDataStaysWithinTheCallersMaximum) {
  std::uint32_t conv_id = allocate("ECHOTP");
  run_send_data(tp_, conv_id, "ABCDEFGHIJ");
  unsigned char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  vcb_block piece = run_receive(tp_, conv_id, 6, buffer);
  EXPECT_EQ(piece.header.primary_rc, AP_OK);
  EXPECT_EQ(piece.rcvwait.what_rcvd, AP_DATA_INCOMPLETE);
  EXPECT_EQ(piece.rcvwait.dlen, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "ABCDEF######");
  vcb_block rest = run_receive(tp_, conv_id, 6, buffer);
  EXPECT_EQ(rest.header.primary_rc, AP_DEALLOC_NORMAL);
  EXPECT_EQ(rest.rcvwait.dlen, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "GHIJEF######");
}

TEST_F(ClientTest, BlocksTheInterfaceCannotCarryAreRefusedLocally) {
  struct refusal_case {
    const char* what;
    vcb_block block;
    std::uint16_t primary_rc;
    std::uint32_t secondary_rc;
  };
  vcb_block unknown_verb{};
  unknown_verb.header.opcode = 0x0002;
  vcb_block send_without_data{};
  send_without_data.header.opcode = AP_M_SEND_DATA;
  send_without_data.header.opext = AP_MAPPED_CONVERSATION;
  send_without_data.snddata.dlen = 5;
  vcb_block receive_without_buffer{};
  receive_without_buffer.header.opcode = AP_M_RECEIVE_AND_WAIT;
  receive_without_buffer.header.opext = AP_MAPPED_CONVERSATION;
  receive_without_buffer.rcvwait.max_len = 5;
  const refusal_case cases[] = {
      {"unknown operation code", unknown_verb, AP_INVALID_VERB, AP_NO_SECONDARY_RC},
      {"send without a data address", send_without_data, AP_PARAMETER_CHECK,
       AP_INVALID_DATA_SEGMENT},
      {"receive without a buffer", receive_without_buffer, AP_PARAMETER_CHECK,
       AP_INVALID_DATA_SEGMENT},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    vcb_block result = run_verb(c.block);
    EXPECT_EQ(result.header.primary_rc, c.primary_rc);
    EXPECT_EQ(result.header.secondary_rc, c.secondary_rc);
  }
  // The connection is still good.
  EXPECT_EQ(run_get_state(tp_, allocate("ECHOTP")).getstate.conv_state, AP_SEND_STATE);
}

// The blocking hook of these tests: counts its calls and cancels the verb once asked to.
std::atomic<bool> cancel_wanted{false};
std::atomic<int> hook_calls{0};
std::atomic<int> cancels_refused{0};
int WINAPPC_CALL cancel_when_wanted() {
  ++hook_calls;
  if (cancel_wanted && WinAPPCCancelBlockingCall() != 0) ++cancels_refused;
  return 0;
}
int WINAPPC_CALL other_hook() { return 0; }

TEST(BlockingHook, InstalledReplacedAndRemoved) {
  EXPECT_EQ(WinAPPCSetBlockingHook(cancel_when_wanted), nullptr);
  EXPECT_EQ(WinAPPCSetBlockingHook(other_hook), cancel_when_wanted);
  EXPECT_EQ(WinAPPCSetBlockingHook(nullptr), nullptr);  // refused: other_hook stays
  EXPECT_EQ(WinAPPCSetBlockingHook(cancel_when_wanted), other_hook);
  EXPECT_NE(WinAPPCUnhookBlockingHook(), 0);
  EXPECT_EQ(WinAPPCSetBlockingHook(other_hook), nullptr);
  EXPECT_NE(WinAPPCUnhookBlockingHook(), 0);
  // Outside a verb there is nothing to cancel.
  EXPECT_NE(WinAPPCCancelBlockingCall(), 0);
}

TEST_F(ClientTest, AWaitGivesWayToACancelFromTheBlockingHook) {
  std::uint32_t conv_id = allocate("SLOWTP");
  run_send_data(tp_, conv_id, "SLOW");
  unsigned char buffer[10];
  struct wait_case {
    const char* what;
    std::function<vcb_block()> verb;
  };
  const wait_case cases[] = {
      {"receive allocate", [] { return run_receive_allocate("SERVER"); }},
      {"receive and wait", [&] { return run_receive(tp_, conv_id, sizeof buffer, buffer); }},
  };
  WinAPPCSetBlockingHook(cancel_when_wanted);
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.what);
    cancel_wanted = false;
    hook_calls = 0;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel_wanted = true;
    });
    vcb_block result = c.verb();
    stopper.join();
    EXPECT_EQ(result.header.primary_rc, AP_CANCELLED);
    // Called while the verb waited (about every 50 ms), and not only once it was cancelled.
    EXPECT_GE(hook_calls, 2);
  }
  EXPECT_EQ(cancels_refused, 0);
  // The hook is not called while verbs get their answers at once.
  cancel_wanted = true;
  EXPECT_EQ(run_get_state(tp_, conv_id).header.primary_rc, AP_OK);
  cancel_wanted = false;
  WinAPPCUnhookBlockingHook();
  // The process keeps its connection and its conversation.
  EXPECT_EQ(run_get_state(tp_, conv_id).getstate.conv_state, AP_RECEIVE_STATE);
}

// A node that hangs (SIGSTOP) while the program runs: a verb that does not wait for a partner
// fails as with a lost node once node_verb has passed, the next connection gives up at
// node_connect, and once the node goes on, the TP is re-created and verbs are served again.
TEST_F(ClientTest, AHungNodeFailsTheVerbAndIsConnectedAgainOnceItGoesOn) {
  set_test_time_limits("node_verb=400,node_connect=400,node_cancel=400");
  ASSERT_TRUE(node_.pause());
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_allocate(tp_, "HOSTLU", "ECHOTP", "#INTER", AP_NONE).header.primary_rc,
            AP_COMM_SUBSYSTEM_ABENDED);
  EXPECT_EQ(run_get_state(tp_, 1).header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  // A waiting verb fails as well: no connection to the hung node is made.
  EXPECT_EQ(run_receive_allocate("SERVER").header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  // Well within the standard bounds (30 s for the verb, 3 s for each connection).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(errors, "APPC node at " + node_.endpoint() + " does not answer"), 1u)
      << errors;
  ASSERT_TRUE(node_.resume());
  expect_echoed("AFTER");
  set_test_time_limits("");
}

// A waiting verb whose cancel the node does not answer (the node hangs during the wait) is
// given up at node_cancel, and the connection with it.
TEST_F(ClientTest, ACancelTheHungNodeDoesNotAnswerIsGivenUp) {
  set_test_time_limits("node_cancel=300,node_connect=300");
  std::thread hanger([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(node_.pause());
    cancel_wanted = true;
  });
  cancel_wanted = false;
  WinAPPCSetBlockingHook(cancel_when_wanted);
  EXPECT_EQ(run_receive_allocate("SERVER").header.primary_rc, AP_CANCELLED);
  hanger.join();
  WinAPPCUnhookBlockingHook();
  cancel_wanted = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_get_state(tp_, 1).header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(node_.resume());
  expect_echoed("GIVEN UP, THEN SERVED");
  set_test_time_limits("");
}

TEST_F(ClientTest, ANodeLostMidRunAbendsEveryLaterVerb) {
  std::uint32_t conv_id = allocate("ECHOTP");
  EXPECT_EQ(node_.stop(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_send_data(tp_, conv_id, "X").header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  EXPECT_EQ(run_tp_started("LOCALLU", "NETGATE").header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  EXPECT_EQ(run_get_state(tp_, conv_id).header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(errors, "APPC node at " + node_.endpoint() + " cannot be reached"), 1u)
      << errors;
}

// A service keeps its TP when its node comes back (here at a new endpoint); what the lost
// node held of its conversations is gone.
TEST_F(ClientTest, ANodeThatComesBackServesTheStartedTpAgain) {
  std::uint32_t lost_conv_id = allocate("ECHOTP");
  EXPECT_EQ(node_.stop(), 0);
  EXPECT_EQ(run_send_data(tp_, lost_conv_id, "X").header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
  EXPECT_EQ(run_get_state(tp_, lost_conv_id).header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);

  test_node restarted;
  ASSERT_TRUE(restarted.start(APPCNODE_PATH, configuration));
  vcb_block state = run_get_state(tp_, lost_conv_id);
  EXPECT_EQ(state.header.primary_rc, AP_PARAMETER_CHECK);
  EXPECT_EQ(state.header.secondary_rc, AP_BAD_CONV_ID);
  expect_echoed("AGAIN");

  // A TP that was ended is not re-created by the next node.
  EXPECT_EQ(run_tp_ended(tp_).header.primary_rc, AP_OK);
  EXPECT_EQ(restarted.stop(), 0);
  test_node third;
  ASSERT_TRUE(third.start(APPCNODE_PATH, configuration));
  EXPECT_EQ(run_allocate(tp_, "HOSTLU", "ECHOTP", "#INTER", AP_NONE).header.secondary_rc,
            AP_BAD_TP_ID);
}

TEST_F(ClientTest, ACrashedNodeAbendsAWaitingVerb) {
  run_flag_install();
  std::thread crasher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    node_.crash();
  });
  vcb_block result = run_receive_allocate("SERVER");
  crasher.join();
  EXPECT_EQ(result.header.primary_rc, AP_COMM_SUBSYSTEM_ABENDED);
}

// The operator learns of an outage once, in a line that names the endpoint, however many verbs
// fail during it.
TEST(ClientWithoutNode, EveryVerbFailsAtOnceWithNotLoaded) {
  test_node node;
  test_tp_id tp{};
  // Start a node only to learn a loopback port that nobody serves once it has stopped.
  ASSERT_TRUE(node.start(APPCNODE_PATH, configuration));
  EXPECT_EQ(node.stop(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(WinAPPCStartup(winappc_version_requested, nullptr), 0);
  unsigned char buffer[10];
  const vcb_block results[] = {
      run_tp_started("LOCALLU", "NETGATE"),
      run_receive_allocate("SERVER"),
      run_receive(tp, 1, sizeof buffer, buffer),
  };
  for (const vcb_block& result : results) {
    EXPECT_EQ(result.header.primary_rc, AP_COMM_SUBSYSTEM_NOT_LOADED);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(errors, "APPC node at " + node.endpoint() + " cannot be reached"), 1u)
      << errors;
  EXPECT_EQ(count_of(errors, "\n"), 1u) << errors;
  WinAPPCCleanup();
  // Before start-up there is no interface at all.
  EXPECT_EQ(run_tp_started("LOCALLU", "NETGATE").header.primary_rc, AP_COMM_SUBSYSTEM_NOT_LOADED);
}

// Something that is not an APPC node at the endpoint: it takes each connection and closes it.
TEST(ClientWithoutNode, AnEndpointThatIsNoNodeIsNamedOnce) {
  ASSERT_EQ(net_startup(), 0);
  const net_socket listener = net_listen_to("127.0.0.1", "0", 8);
  ASSERT_NE(listener, net_invalid_socket);
  const std::string endpoint = "127.0.0.1:" + std::to_string(net_local_port(listener));
  constexpr int attempts = 3;  // WinAPPCStartup and two verbs
  std::thread stranger([listener] {
    for (int i = 0; i < attempts; ++i) {
      const net_socket taken = net_accept(listener);
      if (taken != net_invalid_socket) net_close(taken);
    }
  });
  const std::string errors = errors_of_verbs_without_node(endpoint);
  stranger.join();
  net_close(listener);
  net_cleanup();
  EXPECT_EQ(count_of(errors, "APPC node at " + endpoint + " does not answer as an APPC node"), 1u)
      << errors;
  EXPECT_EQ(count_of(errors, "\n"), 1u) << errors;
}

// Something at the endpoint that takes the connection into its backlog and never answers:
// start-up, and each verb, give up at node_connect.
TEST(ClientWithoutNode, AnEndpointThatNeverAnswersIsGivenUpAtTheConnectLimit) {
  ASSERT_EQ(net_startup(), 0);
  const net_socket listener = net_listen_to("127.0.0.1", "0", 8);
  ASSERT_NE(listener, net_invalid_socket);
  const std::string endpoint = "127.0.0.1:" + std::to_string(net_local_port(listener));
  set_test_time_limits("node_connect=300");
  const auto started = std::chrono::steady_clock::now();
  const std::string errors = errors_of_verbs_without_node(endpoint);
  // Three connections, well within the standard 3 s each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  set_test_time_limits("");
  net_close(listener);
  net_cleanup();
  EXPECT_EQ(count_of(errors, "APPC node at " + endpoint + " does not answer as an APPC node"), 1u)
      << errors;
}

TEST(ClientWithoutNode, AMalformedEndpointIsNamedAsSuch) {
  const char* const endpoints[] = {"127.0.0.1",     "127.0.0.1:",      ":7261",
                                   "127.0.0.1:0",   "127.0.0.1:65536", "127.0.0.1:99999",
                                   "127.0.0.1:72x1"};
  for (const char* endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    const std::string errors = errors_of_verbs_without_node(endpoint);
    EXPECT_EQ(count_of(errors, std::string("APPCNODE_ENDPOINT=\"") + endpoint +
                                   "\" is not HOST:PORT with a port from 1 to 65535"),
              1u)
        << errors;
    EXPECT_EQ(count_of(errors, "\n"), 1u) << errors;
  }
}

}  // namespace
