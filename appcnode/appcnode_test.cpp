// The node as a process against clients that misuse it: a client that takes a name that is not
// its own, floods verbs without reading, sends without end, holds more than any program needs,
// or holds so much that others' verbs would slow down. Each runs a node of its own, some under
// a memory limit, and reads the node's resident set, CPU time and children from /proc.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appcnode/test_requests.h"
#include "platform/appc_client/testnode.h"
#include "platform/appc_client/wire.h"
#include "platform/net.h"

namespace {

using namespace std::chrono_literals;

// The node's own accounting, from /proc.
long status_kib(long pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
  }
  return -1;
}
long resident_kib(long pid) { return status_kib(pid, "VmRSS"); }

// User and system CPU time, in clock ticks.
long cpu_ticks(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::stol(field);
    if (index == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::size_t child_count(long pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  std::size_t count = 0;
  for (long child = 0; children >> child;) ++count;
  return count;
}

// The sanitizer build's allocator keeps freed blocks in quarantine, maps shadow memory and
// handles exhaustion itself: there the node's resident set and an address-space cap say
// nothing about the node's own code, and only the behaviour around them is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_figures_hold = false;
#else
constexpr bool memory_figures_hold = true;
#endif

// Caps the node's address space at what it maps now plus headroom.
void limit_memory(long pid, long headroom_mib) {
  const rlim_t limit = static_cast<rlim_t>(status_kib(pid, "VmSize") + headroom_mib * 1024) * 1024;
  rlimit cap{limit, limit};
  ASSERT_EQ(prlimit(static_cast<pid_t>(pid), RLIMIT_AS, &cap, nullptr), 0);
}

// A client that speaks the wire protocol itself, to do what the client library never does:
// send without reading, or leave a verb waiting while it does something else.
class raw_client {
 public:
  explicit raw_client(const std::string& endpoint) {
    const std::size_t colon = endpoint.rfind(':');
    socket_ = net_connect_to(endpoint.substr(0, colon).c_str(), endpoint.substr(colon + 1).c_str());
    wire_hello hello;
    hello.process_id = static_cast<std::uint32_t>(getpid());
    greeted_ = send(wire_frame(hello)) && body(5000).has_value();
  }
  ~raw_client() {
    if (socket_ != net_invalid_socket) net_close(socket_);
  }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  bool greeted() const { return greeted_; }
  int fd() const { return static_cast<int>(socket_); }

  bool send(const std::vector<unsigned char>& bytes) {
    return net_send(socket_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }

  // The next reply within the time, or none (the node closed, or nothing came in time).
  std::optional<wire_verb_reply> reply(int timeout_ms = 5000) {
    std::optional<std::vector<unsigned char>> received = body(timeout_ms);
    wire_verb_reply decoded;
    if (!received || !wire_decode(*received, decoded)) return std::nullopt;
    return decoded;
  }
  std::optional<wire_verb_reply> run(const wire_verb_request& request, int timeout_ms = 5000) {
    if (!send(wire_frame(request))) return std::nullopt;
    return reply(timeout_ms);
  }

 private:
  bool receive_exact(unsigned char* into, std::size_t length,
                     std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < length) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || net_wait_readable(socket_, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      const int got = net_recv(socket_, into + done, static_cast<int>(length - done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  std::optional<std::vector<unsigned char>> body(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::array<unsigned char, wire_header_size> header{};
    if (!receive_exact(header.data(), header.size(), deadline)) return std::nullopt;
    const long length = wire_body_length(header);
    if (length < 0) return std::nullopt;
    std::vector<unsigned char> received(static_cast<std::size_t>(length));
    if (!receive_exact(received.data(), received.size(), deadline)) return std::nullopt;
    return received;
  }

  net_socket socket_ = net_invalid_socket;
  bool greeted_ = false;
};

const std::string base_configuration = R"([NODE]
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=SERVER,IDLE
HOST_TPS=ECHOTP,SLOWEXEC
[TP ECHOTP]
KIND=echo
[TP SLOWEXEC]
KIND=exec
COMMAND=sleep 2; cat
TIME_LIMIT=10
)";

class NodeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net_startup(), 0); }
  void start(const std::string& extra_node_keys = "") {
    std::string configuration = base_configuration;
    configuration.insert(configuration.find("[TP ECHOTP]"), extra_node_keys);
    ASSERT_TRUE(node_.start(APPCNODE_PATH, configuration));
    ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
  }
  void TearDown() override {
    WinAPPCCleanup();
    node_.stop();
  }

  test_node node_;
};

// A client with no TP of its own asks for a host TP's name: it is refused at once and named
// in the log, and the next allocation to that name reaches the host TP, not the client.
TEST_F(NodeProcessTest, NoClientTakesOverAHostTpsName) {
  start();
  raw_client intruder(node_.endpoint());
  ASSERT_TRUE(intruder.greeted());
  for (const char* name : {"ECHOTP", "NOSUCHTP"}) {
    SCOPED_TRACE(name);
    std::optional<wire_verb_reply> refused = intruder.run(receive_allocate(name), 2000);
    ASSERT_TRUE(refused.has_value()) << "RECEIVE_ALLOCATE for " << name << " waits";
    EXPECT_EQ(refused->primary_rc, AP_PARAMETER_CHECK);
    EXPECT_EQ(refused->secondary_rc, AP_UNDEFINED_TP_NAME);
    EXPECT_NE(node_.log_text().find(std::string("refused: \"") + name + "\" is not a local TP"),
              std::string::npos)
        << node_.log_text();
  }
  // Client 1 is this process's client library, which connects at its start.
  EXPECT_NE(node_.log_text().find("RECEIVE_ALLOCATE of client 2 refused"), std::string::npos)
      << node_.log_text();

  std::string echoed;
  EXPECT_EQ(run_echo_conversation("FOR THE HOST ONLY", &echoed).header.primary_rc,
            AP_DEALLOC_NORMAL);
  EXPECT_EQ(echoed, "FOR THE HOST ONLY");
}

// A client that sends verbs and never reads the replies: the node stops reading it once a reply
// waits to be written, so the verbs stay in the client's socket, not in the node's memory, and
// other clients are served.
TEST_F(NodeProcessTest, AClientThatNeverReadsIsNotRead) {
  start();
  if (memory_figures_hold) limit_memory(node_.pid(), 256);
  raw_client flooder(node_.endpoint());
  ASSERT_TRUE(flooder.greeted());
  std::optional<wire_verb_reply> started = flooder.run(tp_started("LOCALLU"));
  ASSERT_TRUE(started.has_value());
  const long before = resident_kib(node_.pid());

  std::vector<unsigned char> frames;
  const std::vector<unsigned char> one = wire_frame(verb(AP_GET_STATE, started->tp_id, 1));
  while (frames.size() < (1u << 20)) frames.insert(frames.end(), one.begin(), one.end());
  // Up to 300 MB, or until the node has taken nothing for a second.
  std::size_t sent = 0;
  std::size_t offset = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < 300u * 1024 * 1024 && std::chrono::steady_clock::now() - last_progress < 1s) {
    const ssize_t written =
        ::send(flooder.fd(), frames.data() + offset, frames.size() - offset, MSG_DONTWAIT);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
      offset = (offset + static_cast<std::size_t>(written)) % one.size();
      last_progress = std::chrono::steady_clock::now();
    } else {
      usleep(1000);
    }
  }
  const long after = resident_kib(node_.pid());
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the node read " << sent << " bytes of unanswered verbs";
  if (memory_figures_hold) {
    EXPECT_LT(after - before, 16 * 1024) << "resident set " << before << " -> " << after << " KiB";
  }

  // Everyone else is served.
  raw_client other(node_.endpoint());
  ASSERT_TRUE(other.greeted());
  std::optional<wire_verb_reply> served = other.run(tp_started("LOCALLU"));
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->primary_rc, AP_OK);
}

// Data a host TP took in while it waits for the turn counts toward the conversation's limit:
// the sender is refused past it and the node's memory stays put.
TEST_F(NodeProcessTest, AHostTpTakesInNoMoreThanTheConversationLimit) {
  start();
  const long before = resident_kib(node_.pid());
  test_tp_id tp = tp_of(run_tp_started("LOCALLU", "NETGATE"));
  std::uint32_t conv_id = run_allocate(tp, "HOSTLU", "ECHOTP", "#INTER", AP_NONE).allocate.conv_id;
  const std::string record(60000, 'z');
  int accepted = 0;
  std::uint16_t refusal = AP_OK;
  for (int i = 0; i < 300 && refusal == AP_OK; ++i) {
    // Send type 1 flushes: each record reaches the host program at once.
    refusal = run_send_data(tp, conv_id, record, 1).header.primary_rc;
    if (refusal == AP_OK) ++accepted;
  }
  EXPECT_EQ(accepted, static_cast<int>(wire_conversation_byte_limit / record.size()));
  EXPECT_EQ(refusal, AP_UNSUCCESSFUL);
  if (memory_figures_hold) EXPECT_LT(resident_kib(node_.pid()) - before, 8 * 1024);
  run_deallocate(tp, conv_id, AP_ABEND);
}

// One client's TPs, conversations and an exec TP's commands are bounded, each refusal with the
// resource codes; another client is not held back by them.
TEST_F(NodeProcessTest, PerClientLimitsHold) {
  start("MAX_TPS_PER_CLIENT=4\nMAX_CONVERSATIONS_PER_CLIENT=3\nMAX_EXEC_CHILDREN=2\n");
  std::vector<test_tp_id> tps;
  for (int i = 0; i < 4; ++i) {
    vcb_block started = run_tp_started("LOCALLU", "NETGATE");
    ASSERT_EQ(started.header.primary_rc, AP_OK);
    tps.push_back(tp_of(started));
  }
  vcb_block too_many = run_tp_started("LOCALLU", "NETGATE");
  EXPECT_EQ(too_many.header.primary_rc, AP_PARAMETER_CHECK);
  EXPECT_EQ(too_many.header.secondary_rc, AP_TOO_MANY_TPS);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run_allocate(tps[0], "HOSTLU", "ECHOTP", "#INTER", AP_NONE).header.primary_rc, AP_OK);
  }
  vcb_block refused = run_allocate(tps[0], "HOSTLU", "ECHOTP", "#INTER", AP_NONE);
  EXPECT_EQ(refused.header.primary_rc, AP_ALLOCATION_ERROR);
  EXPECT_EQ(refused.header.secondary_rc, AP_ALLOCATION_FAILURE_RETRY);
  EXPECT_NE(node_.log_text().find("(MAX_CONVERSATIONS_PER_CLIENT)"), std::string::npos);

  // Three clients call the exec TP at once: two commands run, the third is refused.
  std::vector<std::unique_ptr<raw_client>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<raw_client>(node_.endpoint()));
    raw_client& caller = *callers.back();
    ASSERT_TRUE(caller.greeted());
    std::optional<wire_verb_reply> started = caller.run(tp_started("LOCALLU"));
    ASSERT_TRUE(started.has_value());
    std::optional<wire_verb_reply> allocated = caller.run(allocate(started->tp_id, "SLOWEXEC"));
    ASSERT_TRUE(allocated.has_value());
    ASSERT_TRUE(caller.run(send_data(started->tp_id, allocated->conv_id, "\xC1\xC2")));
    ASSERT_TRUE(caller.send(wire_frame(receive(started->tp_id, allocated->conv_id, 100))));
  }
  std::optional<wire_verb_reply> third = callers[2]->reply(1000);
  ASSERT_TRUE(third.has_value()) << "the third caller waits";
  EXPECT_EQ(third->primary_rc, AP_ALLOCATION_ERROR);
  EXPECT_EQ(third->secondary_rc, AP_TRANS_PGM_NOT_AVAIL_RETRY);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(child_count(node_.pid()), 2u);
  for (int i = 0; i < 2; ++i) {
    std::optional<wire_verb_reply> answered = callers[static_cast<std::size_t>(i)]->reply(10000);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->primary_rc, AP_DEALLOC_NORMAL);
    EXPECT_EQ(answered->data, (std::vector<unsigned char>{0xC1, 0xC2}));
  }
}

// Memory that runs out anyway (here under a low limit, with conversations each holding what
// the conversation limit allows) ends the node with its line and exit code 3, not an abort.
TEST_F(NodeProcessTest, OutOfMemoryEndsTheNodeWithExitCode3) {
  if (!memory_figures_hold) GTEST_SKIP() << "the sanitizer's allocator handles exhaustion itself";
  start();
  limit_memory(node_.pid(), 48);
  test_tp_id tp = tp_of(run_tp_started("LOCALLU", "NETGATE"));
  const std::string record(60000, 'm');
  std::uint16_t rc = AP_OK;
  for (int conversation = 0; conversation < 300 && rc == AP_OK; ++conversation) {
    vcb_block allocated = run_allocate(tp, "HOSTLU", "ECHOTP", "#INTER", AP_NONE);
    rc = allocated.header.primary_rc;
    for (int i = 0; i < 17 && rc == AP_OK; ++i) {
      rc = run_send_data(tp, allocated.allocate.conv_id, record).header.primary_rc;
    }
  }
  EXPECT_EQ(rc, AP_COMM_SUBSYSTEM_ABENDED);
  EXPECT_EQ(node_.stop(), 3);
  EXPECT_NE(node_.log_text().find("Out of memory: "), std::string::npos) << node_.log_text();
}

// RECEIVE_ALLOCATE and its cancel by one client, beside another client's 100,000 held
// conversations: the node spends on them about what it spends at rest. CPU time of the node
// (not wall time), compared loosely: a scan of every conversation costs many times more.
TEST_F(NodeProcessTest, OthersHoldingsDoNotSlowAVerb) {
  start("MAX_CONVERSATIONS_PER_CLIENT=100000\n");
  raw_client waiter(node_.endpoint());
  ASSERT_TRUE(waiter.greeted());
  std::vector<unsigned char> wait_and_cancel = wire_frame(receive_allocate("IDLE"));
  const std::vector<unsigned char> cancel = wire_cancel_frame();
  wait_and_cancel.insert(wait_and_cancel.end(), cancel.begin(), cancel.end());
  auto node_ticks = [&] {
    const long start_ticks = cpu_ticks(node_.pid());
    for (int i = 0; i < 500; ++i) {
      waiter.send(wait_and_cancel);
      std::optional<wire_verb_reply> cancelled = waiter.reply();
      if (!cancelled || cancelled->primary_rc != AP_CANCELLED) return -1L;
    }
    return cpu_ticks(node_.pid()) - start_ticks;
  };
  const long at_rest = node_ticks();
  ASSERT_GE(at_rest, 0);

  test_tp_id holder = tp_of(run_tp_started("LOCALLU", "NETGATE"));
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(run_allocate(holder, "HOSTLU", "NOBODY", "#INTER", AP_NONE).header.primary_rc, AP_OK);
  }
  const long beside_holdings = node_ticks();
  ASSERT_GE(beside_holdings, 0);
  const long hz = sysconf(_SC_CLK_TCK);
  std::printf(
      "500 RECEIVE_ALLOCATE + cancel: %.2f s of node CPU at rest, %.2f s beside 100000 "
      "conversations\n",
      static_cast<double>(at_rest) / hz, static_cast<double>(beside_holdings) / hz);
  EXPECT_LE(beside_holdings, 2 * at_rest + hz / 4);
}

}  // namespace
