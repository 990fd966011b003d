// The host TP kinds, each conversed with through the client library and a real node.
#include "appcnode/host_tp.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/appc_client/testnode.h"
#include "platform/run_flag.h"

namespace {

// Every replay TP in the configuration reads this one file, written before the node starts.
const std::string replay_path = ::testing::TempDir() + "host_tp_test_replay.txt";

// Recorded: SALDO 1 three times with different replies, SALDO 2 once; requests in EBCDIC.
std::string replay_text() {
  // Translates the text to EBCDIC and writes each byte as two uppercase hex digits, the form the
  // replay file holds.
  auto hex = [](const std::string& text) {
    std::string digits;
    char pair[3];
    for (unsigned char c : ebcdic(text)) {
      std::snprintf(pair, sizeof pair, "%02X", c);
      digits += pair;
    }
    return digits;
  };
  // After a # line, each entry is an entry line, a > line with the request and a < line with the
  // reply.
  std::string text = "# recorded\n";
  // SALDO 1 is recorded three times, with CIEN, NOVENTA and OCHENTA in that order, which
  // ReplayAnswersAsRecorded relies on.
  const std::pair<const char*, const char*> entries[] = {{"SALDO 1", "CIEN"},
                                                         {"SALDO 2 10:01", "DOSCIENTOS"},
                                                         {"SALDO 1", "NOVENTA"},
                                                         {"SALDO 1", "OCHENTA"}};
  for (const auto& [request, reply] : entries) {
    text += std::string("entry test:1\n> ") + hex(request) + "\n< " + hex(reply) + "\n";
  }
  return text;
}

// Each TP exercises one kind, option or fault. The four replay TPs share one file but differ in
// MATCH and MISS; DICE1 and DICE2 share a seed while DICE3 does not.
const std::string configuration = R"(
[NODE]
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
HOST_TPS=ECHOTP,REPLYTP,UPPERTP,RAWTP,FAILTP,KILLTP,SLOWTP,HANGTP,KEEPREPLY,PLAYTP,PLAYMATCH,PLAYSILENT,PLAYTEXT,ABENDTP,HUSHTP,BIGTP,LATETP,DICE1,DICE2,DICE3
[TP ECHOTP]
KIND=echo
[TP REPLYTP]
KIND=reply
TEXT=RECIBIDO OK
[TP UPPERTP]
KIND=exec
COMMAND=tr a-z A-Z
TRANSLATE=1
[TP RAWTP]
KIND=exec
COMMAND=od -An -tx1 | tr -d ' \n'
[TP FAILTP]
KIND=exec
COMMAND=printf 'PARTIAL'; exit 3
[TP KILLTP]
KIND=exec
COMMAND=printf 'PARTIAL'; kill -KILL $$
[TP SLOWTP]
KIND=echo
DELAY_MS=300
[TP HANGTP]
KIND=exec
COMMAND=sleep 30
TIME_LIMIT=1
[TP KEEPREPLY]
KIND=reply
TEXT=OTRA VEZ
END=keep
[TP PLAYTP]
KIND=replay
FILE=)" + replay_path + R"(
[TP PLAYMATCH]
KIND=replay
FILE=)" + replay_path + R"(
MATCH=0-6
[TP PLAYSILENT]
KIND=replay
FILE=)" + replay_path + R"(
MISS=silence
[TP PLAYTEXT]
KIND=replay
FILE=)" + replay_path + R"(
MISS=reply:NO GRABADO
[TP ABENDTP]
KIND=echo
FAULT=abend
[TP HUSHTP]
KIND=echo
FAULT=silence
[TP BIGTP]
KIND=reply
TEXT=CORTO
FAULT=oversized
[TP LATETP]
KIND=echo
FAULT=slow
DELAY_MS=400
FAULT_RATE=100
[TP DICE1]
KIND=echo
FAULT=abend
FAULT_RATE=50
FAULT_SEED=2024
[TP DICE2]
KIND=echo
FAULT=abend
FAULT_RATE=50
FAULT_SEED=2024
[TP DICE3]
KIND=echo
FAULT=abend
FAULT_RATE=50
FAULT_SEED=7
)";

class HostTpTest : public ::testing::Test {
 protected:
  // The replay file must exist before the node starts, because its configuration names it; one
  // node serves every test of the suite.
  static void SetUpTestSuite() {
    std::FILE* file = std::fopen(replay_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(replay_text().c_str(), file);
    std::fclose(file);
    node_ = new test_node;
    ASSERT_TRUE(node_->start(APPCNODE_PATH, configuration));
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(node_->stop(), 0);
    delete node_;
  }
  void SetUp() override {
    ASSERT_EQ(WinAPPCStartup(winappc_version_requested, nullptr), 0);
    // Each test gets a fresh client TP, from which all its conversations are allocated.
    tp_ = tp_of(run_tp_started("LOCALLU", "PROBEOUT"));
  }
  void TearDown() override { WinAPPCCleanup(); }

  // Sends the message on a new conversation; returns the reply's return code and bytes.
  std::uint16_t exchange(const char* tp_name, const std::string& message, std::string& reply,
                         std::uint32_t* conv_id_out = nullptr) {
    // Each exchange allocates its own conversation, so it meets a new program instance on the
    // node.
    std::uint32_t conv_id =
        run_allocate(tp_, "HOSTLU", tp_name, "#INTER", AP_NONE).allocate.conv_id;
    if (conv_id_out != nullptr) *conv_id_out = conv_id;
    return turn(conv_id, message, reply);
  }
  std::uint16_t turn(std::uint32_t conv_id, const std::string& message, std::string& reply) {
    run_send_data(tp_, conv_id, message);
    vcb_block received = run_receive(tp_, conv_id, sizeof buffer_, buffer_);
    // Only dlen bytes of the buffer are the reply.
    reply.assign(reinterpret_cast<char*>(buffer_), received.rcvwait.dlen);
    return received.header.primary_rc;
  }

  static test_node* node_;
  test_tp_id tp_{};
  unsigned char buffer_[65535] = {};
};

test_node* HostTpTest::node_ = nullptr;

TEST_F(HostTpTest, EachKindAnswersAsConfigured) {
  struct kind_case {
    const char* tp_name;
    std::string message;  // as sent, EBCDIC unless noted
    std::string reply;    // as received
  };
  // The binary message shows that echo passes bytes through untranslated; the 60000-byte one, that
  // a long message comes back whole.
  const kind_case cases[] = {
      {"ECHOTP", ebcdic("DPRE0001 consulta"), ebcdic("DPRE0001 consulta")},
      {"ECHOTP", std::string("\x00\x01\xFF\x0C", 4), std::string("\x00\x01\xFF\x0C", 4)},
      {"ECHOTP", std::string(60000, 'x'), std::string(60000, 'x')},
      {"REPLYTP", ebcdic("anything"), ebcdic("RECIBIDO OK")},
      {"UPPERTP", ebcdic("saldo de cuenta 123"), ebcdic("SALDO DE CUENTA 123")},
      // Without TRANSLATE the command sees the bytes as they came: here their hex digits.
      {"RAWTP", std::string("\xC1\x00\x7F", 3), "c1007f"},
      {"SLOWTP", ebcdic("LENTO"), ebcdic("LENTO")},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.tp_name);
    std::string reply;
    // These TPs deallocate normally after answering, so the receive returns the data with
    // AP_DEALLOC_NORMAL.
    EXPECT_EQ(exchange(c.tp_name, c.message, reply), AP_DEALLOC_NORMAL);
    EXPECT_EQ(reply, c.reply);
  }
}

// A command that fails ends the conversation abnormally, whatever it wrote, and the node's log
// says how it failed.
TEST_F(HostTpTest, ACommandThatFailsAbendsTheConversation) {
  struct failure_case {
    const char* tp_name;
    const char* logged;
  };
  // PARTIAL is 7 bytes: the log counts them, but the partner receives none of them.
  const failure_case cases[] = {
      {"FAILTP", "exited with 3 after 7 bytes of output: the conversation ends abnormally"},
      {"KILLTP", "was killed by signal 9 after 7 bytes of output"},
      {"HANGTP", "was killed at its time limit"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.tp_name);
    std::string reply;
    EXPECT_EQ(exchange(c.tp_name, "x", reply), AP_DEALLOC_ABEND_PROG);
    EXPECT_EQ(reply, "");
    // The log holds the whole suite's output, so the search looks for this TP's own command line
    // by its name.
    EXPECT_NE(node_->log_text().find(std::string("host TP ") + c.tp_name + ": command"),
              std::string::npos);
    EXPECT_NE(node_->log_text().find(c.logged), std::string::npos) << node_->log_text();
  }
}

TEST_F(HostTpTest, AKeptConversationAnswersEveryTurn) {
  std::string reply;
  std::uint32_t conv_id = 0;
  // KEEPREPLY receives again instead of deallocating, so each turn ends with AP_OK and the
  // conversation stays.
  EXPECT_EQ(exchange("KEEPREPLY", "one", reply, &conv_id), AP_OK);
  EXPECT_EQ(reply, ebcdic("OTRA VEZ"));
  EXPECT_EQ(turn(conv_id, "two", reply), AP_OK);
  EXPECT_EQ(reply, ebcdic("OTRA VEZ"));
  // The client ends the kept conversation itself.
  EXPECT_EQ(run_deallocate(tp_, conv_id, AP_FLUSH).header.primary_rc, AP_OK);
}

// A host TP that keeps silent: the receive is cancelled by a stop request after a while; the
// conversation is then abended from this side.
std::uint16_t silent_exchange(const test_tp_id& tp, const char* tp_name, std::string& reply) {
  std::uint32_t conv_id = run_allocate(tp, "HOSTLU", tp_name, "#INTER", AP_NONE).allocate.conv_id;
  run_send_data(tp, conv_id, ebcdic("SALDO 9"));
  run_flag_install();
  // Clearing the flag after 700 ms cancels the receive, which on a silent TP would otherwise not
  // return.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    run_flag_clear();
  });
  static unsigned char buffer[100];
  vcb_block received = run_receive(tp, conv_id, sizeof buffer, buffer);
  stopper.join();
  run_flag_install();
  reply.assign(reinterpret_cast<char*>(buffer), received.rcvwait.dlen);
  // Abending from this side also ends the held host TP: its next empty send then fails.
  run_deallocate(tp, conv_id, AP_ABEND);
  return received.header.primary_rc;
}

TEST_F(HostTpTest, ReplayAnswersAsRecorded) {
  struct turn_case {
    const char* tp_name;
    const char* request;
    std::uint16_t primary_rc;
    std::string reply;  // in ASCII
  };
  // A repeated request gets its recorded replies in order and then the last one again. With
  // MATCH=0-6 only the first seven bytes are compared, so SALDO 1 23:59 matches SALDO 1 while
  // SALDO 3 10:00 matches nothing. PLAYTEXT answers a miss with its text in EBCDIC and a normal
  // deallocation.
  const turn_case turns[] = {
      {"PLAYTP", "SALDO 1", AP_DEALLOC_NORMAL, "CIEN"},
      {"PLAYTP", "SALDO 2 10:01", AP_DEALLOC_NORMAL, "DOSCIENTOS"},
      {"PLAYTP", "SALDO 1", AP_DEALLOC_NORMAL, "NOVENTA"},  // recorded order,
      {"PLAYTP", "SALDO 1", AP_DEALLOC_NORMAL, "OCHENTA"},
      {"PLAYTP", "SALDO 1", AP_DEALLOC_NORMAL, "OCHENTA"},     // then the last again
      {"PLAYTP", "SALDO 2 23:59", AP_DEALLOC_ABEND_PROG, ""},  // MISS=abend by default
      // MATCH=0-6: the time is not compared; each TP keeps its own order.
      {"PLAYMATCH", "SALDO 1 23:59", AP_DEALLOC_NORMAL, "CIEN"},
      {"PLAYMATCH", "SALDO 1", AP_DEALLOC_NORMAL, "NOVENTA"},
      {"PLAYMATCH", "SALDO 2 00:00", AP_DEALLOC_NORMAL, "DOSCIENTOS"},
      {"PLAYMATCH", "SALDO 3 10:00", AP_DEALLOC_ABEND_PROG, ""},
      {"PLAYTEXT", "SALDO 3", AP_DEALLOC_NORMAL, "NO GRABADO"},
      {"PLAYTEXT", "SALDO 2 10:01", AP_DEALLOC_NORMAL, "DOSCIENTOS"},
  };
  // Requests go out in EBCDIC, and replies are compared after translation back to ASCII.
  for (const turn_case& c : turns) {
    SCOPED_TRACE(std::string(c.tp_name) + " " + c.request);
    std::string reply;
    EXPECT_EQ(exchange(c.tp_name, ebcdic(c.request), reply), c.primary_rc);
    EXPECT_EQ(ascii(reply), c.reply);
  }
}

TEST_F(HostTpTest, SilenceAnswersNothing) {
  // PLAYSILENT keeps silent on a miss and HUSHTP through its fault; in both cases the receive is
  // cancelled with nothing received.
  for (const char* tp_name : {"PLAYSILENT", "HUSHTP"}) {
    SCOPED_TRACE(tp_name);
    std::string reply;
    EXPECT_EQ(silent_exchange(tp_, tp_name, reply), AP_CANCELLED);
    EXPECT_EQ(reply, "");
  }
  // The silent TP still answers what was recorded.
  std::string reply;
  // Silence is only PLAYSILENT's miss action: a recorded request is still answered.
  EXPECT_EQ(exchange("PLAYSILENT", ebcdic("SALDO 2 10:01"), reply), AP_DEALLOC_NORMAL);
  EXPECT_EQ(ascii(reply), "DOSCIENTOS");
}

TEST_F(HostTpTest, FaultsReplaceTheAnswer) {
  std::string reply;
  // ABENDTP's fault replaces the echo with an abnormal deallocation and no data.
  EXPECT_EQ(exchange("ABENDTP", ebcdic("HOLA"), reply), AP_DEALLOC_ABEND_PROG);
  EXPECT_EQ(reply, "");

  EXPECT_EQ(exchange("BIGTP", ebcdic("HOLA"), reply), AP_DEALLOC_NORMAL);
  // CORTO padded with EBCDIC blanks up to oversized_bytes.
  EXPECT_EQ(reply.size(), 6000u);
  EXPECT_EQ(reply.substr(0, 5), ebcdic("CORTO"));
  EXPECT_EQ(reply.find_first_not_of('\x40', 5), std::string::npos);

  auto started = std::chrono::steady_clock::now();
  // LATETP's single record waits the whole 400 ms and then goes out with the deallocation.
  EXPECT_EQ(exchange("LATETP", ebcdic("DESPACIO"), reply), AP_DEALLOC_NORMAL);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(reply, ebcdic("DESPACIO"));
}

TEST_F(HostTpTest, TheSameSeedGivesTheSameFaults) {
  // Writes a . for each normal answer and an F for each abend fault, over 24 conversations.
  auto pattern = [this](const char* tp_name) {
    std::string hits;
    for (int i = 0; i < 24; ++i) {
      std::string reply;
      hits += exchange(tp_name, ebcdic("X"), reply) == AP_DEALLOC_NORMAL ? '.' : 'F';
    }
    return hits;
  };
  const std::string first = pattern("DICE1");
  // Each TP draws from a sequence of its own, so DICE2, starting from the same seed, repeats DICE1
  // exactly.
  EXPECT_EQ(pattern("DICE2"), first);  // another TP, same seed
  // Both outcomes must appear, or equal patterns would prove nothing about the draw.
  EXPECT_NE(first.find('F'), std::string::npos);
  EXPECT_NE(first.find('.'), std::string::npos);
  EXPECT_NE(pattern("DICE3"), first);  // another seed
}

}  // namespace
