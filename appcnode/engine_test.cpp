// The conversation rules of the node, run in this process: verbs go straight to execute() for
// the owners 1 and 2 (two local programs) with a completion that records the reply, and the
// host TPs and attach timers run on this test's event loop.
#include "appcnode/engine.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "appcnode/test_requests.h"
#include "platform/winappc.h"

namespace {

constexpr engine_owner first = 1;
constexpr engine_owner second = 2;

node_config test_config() {
  node_config config;
  config.local_lus = {"LOCALLU"};
  config.partner_lus = {"HOSTLU"};
  config.modes = {"#INTER"};
  config.local_tps = {"SERVER", "LATE"};
  host_tp_config echo;
  echo.name = "ECHOTP";
  host_tp_config keep = echo;
  keep.name = "KEEPTP";
  keep.keep_open = true;
  config.host_tps = {echo, keep};
  config.attach_timeout_ms = 100;
  return config;
}

std::string text(const std::vector<unsigned char>& data) {
  return std::string(data.begin(), data.end());
}

// A verb's reply, filled in when the engine answers.
using reply_slot = std::shared_ptr<std::optional<wire_verb_reply>>;

class EngineTest : public ::testing::Test {
 public:
  void SetUp() override { tp_ = run(first, tp_started("LOCALLU")).tp_id; }

  // Executes the verb without waiting for its answer.
  reply_slot start(engine_owner owner, const wire_verb_request& request) {
    auto slot = std::make_shared<std::optional<wire_verb_reply>>();
    engine_.execute(owner, request, [slot](const wire_verb_reply& reply) {
      EXPECT_FALSE(slot->has_value()) << "a verb answered twice";
      *slot = reply;
    });
    return slot;
  }
  // Runs the event loop (host TPs, timers) until the slot is filled, or 5 s.
  wire_verb_reply wait(const reply_slot& slot) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!slot->has_value() && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(slot->has_value()) << "no answer";
    return slot->value_or(wire_verb_reply{});
  }
  wire_verb_reply run(engine_owner owner, const wire_verb_request& request) {
    return wait(start(owner, request));
  }
  // Runs whatever the event loop has ready.
  void settle() {
    io_.restart();
    io_.poll();
  }
  std::uint32_t open(const std::string& tp_name, std::uint8_t sync_level = AP_NONE) {
    wire_verb_reply reply = run(first, allocate(tp_, tp_name, sync_level));
    EXPECT_EQ(reply.primary_rc, AP_OK);
    EXPECT_NE(reply.conv_id, 0u);
    return reply.conv_id;
  }
  std::uint8_t state_of(std::uint32_t conv_id) {
    wire_verb_reply reply = run(first, verb(AP_GET_STATE, tp_, conv_id));
    EXPECT_EQ(reply.primary_rc, AP_OK);
    return reply.conv_state;
  }

  asio::io_context io_;
  node_config config_ = test_config();
  node_engine engine_{io_, config_};
  tp_key tp_{};
};

void expect_codes(const wire_verb_reply& reply, std::uint16_t primary_rc,
                  std::uint32_t secondary_rc = AP_NO_SECONDARY_RC) {
  EXPECT_EQ(reply.primary_rc, primary_rc);
  EXPECT_EQ(reply.secondary_rc, secondary_rc);
}

TEST_F(EngineTest, SendThenReceiveGetsTheReplyAndTheNormalEndInOneVerb) {
  const std::uint32_t conv_id = open("ECHOTP");
  EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
  expect_codes(run(first, send_data(tp_, conv_id, "0001 HELLO")), AP_OK);
  wire_verb_reply reply = run(first, receive(tp_, conv_id));
  expect_codes(reply, AP_DEALLOC_NORMAL);
  EXPECT_EQ(reply.what_rcvd, AP_DATA_COMPLETE);
  EXPECT_EQ(text(reply.data), "0001 HELLO");
  // The conversation is over: its identifier names nothing now.
  expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_PARAMETER_CHECK, AP_BAD_CONV_ID);
  expect_codes(run(first, verb(AP_TP_ENDED, tp_)), AP_OK);
}

TEST_F(EngineTest, RefusesUnknownNamesAndIdentifiers) {
  const std::uint32_t conv_id = open("KEEPTP");
  const tp_key unknown_tp{1, 2, 3, 4, 5, 6, 7, 8};
  wire_verb_request bad_send_type = send_data(tp_, conv_id, "X", 7);
  wire_verb_request bad_dealloc_type = deallocate(tp_, conv_id, 9);
  struct refusal_case {
    const char* what;
    wire_verb_request request;
    std::uint32_t secondary_rc;
  };
  const refusal_case cases[] = {
      {"unknown local LU", tp_started("NOSUCHLU"), AP_BAD_LOCAL_LU_ALIAS},
      {"unknown partner LU", allocate(tp_, "ECHOTP", AP_NONE, "NOSUCHLU"), AP_BAD_REMOTE_LU_ALIAS},
      {"unknown mode", allocate(tp_, "ECHOTP", AP_NONE, "HOSTLU", "#BATCH"),
       AP_UNKNOWN_PARTNER_MODE},
      {"bad sync level", allocate(tp_, "ECHOTP", 7), AP_BAD_SYNC_LEVEL},
      {"unknown TP on allocate", allocate(unknown_tp, "ECHOTP"), AP_BAD_TP_ID},
      {"unknown TP on send", send_data(unknown_tp, conv_id, "X"), AP_BAD_TP_ID},
      {"unknown TP on end", verb(AP_TP_ENDED, unknown_tp), AP_BAD_TP_ID},
      {"unknown conversation on send", send_data(tp_, conv_id + 1000, "X"), AP_BAD_CONV_ID},
      {"unknown conversation on receive", receive(tp_, conv_id + 1000), AP_BAD_CONV_ID},
      {"unknown conversation on state", verb(AP_GET_STATE, tp_, conv_id + 1000), AP_BAD_CONV_ID},
      {"receive allocate of no name", receive_allocate(""), AP_UNDEFINED_TP_NAME},
      {"confirm on sync level none", verb(AP_M_CONFIRM, tp_, conv_id),
       AP_CONFIRM_ON_SYNC_LEVEL_NONE},
      {"unknown deallocate type", bad_dealloc_type, AP_DEALLOC_BAD_TYPE},
      {"unknown send type", bad_send_type, AP_SEND_DATA_INVALID_TYPE},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_codes(run(first, c.request), AP_PARAMETER_CHECK, c.secondary_rc);
  }
  // None of them disturbed the conversation.
  EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
}

// An operation code the engine does not execute is refused and logged; it never acts on the
// conversation it names.
TEST_F(EngineTest, AVerbTheEngineDoesNotExecuteIsRefusedAndLogged) {
  const std::uint32_t conv_id = open("KEEPTP");
  for (const std::uint16_t opcode : {std::uint16_t{0x00FF}, std::uint16_t{AP_GET_TP_PROPERTIES}}) {
    SCOPED_TRACE(opcode);
    ::testing::internal::CaptureStderr();
    wire_verb_reply reply = run(first, verb(opcode, tp_, conv_id));
    const std::string log = ::testing::internal::GetCapturedStderr();
    expect_codes(reply, AP_INVALID_VERB);
    EXPECT_NE(log.find("refused: not a verb the node executes"), std::string::npos) << log;
    EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
  }
}

TEST_F(EngineTest, VerbsInTheWrongStateAreStateChecks) {
  const std::uint32_t conv_id = open("ECHOTP", AP_CONFIRM_SYNC_LEVEL);
  expect_codes(run(first, verb(AP_M_CONFIRMED, tp_, conv_id)), AP_STATE_CHECK,
               AP_CONFIRMED_BAD_STATE);
  expect_codes(run(first, send_data(tp_, conv_id, "0123456789")), AP_OK);
  // A record longer than the maximum comes in pieces; between them the conversation is in
  // receive state.
  wire_verb_reply piece = run(first, receive(tp_, conv_id, 4));
  expect_codes(piece, AP_OK);
  EXPECT_EQ(piece.what_rcvd, AP_DATA_INCOMPLETE);
  EXPECT_EQ(text(piece.data), "0123");
  EXPECT_EQ(state_of(conv_id), AP_RECEIVE_STATE);
  struct state_case {
    const char* what;
    wire_verb_request request;
    std::uint32_t secondary_rc;
  };
  const state_case cases[] = {
      {"send", send_data(tp_, conv_id, "X"), AP_SEND_DATA_NOT_SEND_STATE},
      {"deallocate flush", deallocate(tp_, conv_id, AP_FLUSH), AP_DEALLOC_FLUSH_BAD_STATE},
      {"deallocate sync level", deallocate(tp_, conv_id, AP_SYNC_LEVEL),
       AP_DEALLOC_CONFIRM_BAD_STATE},
      {"confirm", verb(AP_M_CONFIRM, tp_, conv_id), AP_CONFIRM_BAD_STATE},
      {"confirmed", verb(AP_M_CONFIRMED, tp_, conv_id), AP_CONFIRMED_BAD_STATE},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_codes(run(first, c.request), AP_STATE_CHECK, c.secondary_rc);
  }
  EXPECT_EQ(text(run(first, receive(tp_, conv_id, 4)).data), "4567");
  wire_verb_reply last = run(first, receive(tp_, conv_id, 4));
  expect_codes(last, AP_DEALLOC_NORMAL);
  EXPECT_EQ(last.what_rcvd, AP_DATA_COMPLETE);
  EXPECT_EQ(text(last.data), "89");
}

TEST_F(EngineTest, ReceivesWithAndWithoutStatusWithData) {
  struct receive_case {
    const char* tp_name;
    std::uint8_t rtn_status;
    std::vector<std::uint16_t> what_rcvd;  // of each receive until the turn or the end
    std::uint16_t last_rc;
  };
  const receive_case cases[] = {
      {"ECHOTP", 1, {AP_DATA_COMPLETE}, AP_DEALLOC_NORMAL},
      {"ECHOTP", 0, {AP_DATA_COMPLETE, 0}, AP_DEALLOC_NORMAL},
      {"KEEPTP", 1, {AP_DATA_COMPLETE_SEND}, AP_OK},
      {"KEEPTP", 0, {AP_DATA_COMPLETE, AP_SEND}, AP_OK},
  };
  for (const receive_case& c : cases) {
    SCOPED_TRACE(std::string(c.tp_name) + (c.rtn_status ? " with status" : " without"));
    const std::uint32_t conv_id = open(c.tp_name);
    run(first, send_data(tp_, conv_id, "ABC"));
    for (std::size_t i = 0; i < c.what_rcvd.size(); ++i) {
      wire_verb_reply reply = run(first, receive(tp_, conv_id, 100, c.rtn_status));
      EXPECT_EQ(reply.what_rcvd, c.what_rcvd[i]);
      EXPECT_EQ(reply.primary_rc, i + 1 == c.what_rcvd.size() ? c.last_rc : AP_OK);
      EXPECT_EQ(text(reply.data), i == 0 ? "ABC" : "");
    }
    if (c.last_rc == AP_OK) {
      EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
      expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_OK);
    }
    expect_codes(run(first, verb(AP_GET_STATE, tp_, conv_id)), AP_PARAMETER_CHECK, AP_BAD_CONV_ID);
  }
}

TEST_F(EngineTest, ConfirmAndConfirmedDeallocationWithAHostTp) {
  const std::uint32_t conv_id = open("KEEPTP", AP_CONFIRM_SYNC_LEVEL);
  run(first, send_data(tp_, conv_id, "CONFIRM ME"));
  expect_codes(run(first, verb(AP_M_CONFIRM, tp_, conv_id)), AP_OK);
  EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
  // The host confirms the deallocation: the verb returns only once it has.
  expect_codes(run(first, deallocate(tp_, conv_id, AP_SYNC_LEVEL)), AP_OK);
  expect_codes(run(first, verb(AP_GET_STATE, tp_, conv_id)), AP_PARAMETER_CHECK, AP_BAD_CONV_ID);
}

TEST_F(EngineTest, UnservedTpNamesAreRefusedOnTheFirstVerbThatReachesThePartner) {
  struct unserved_case {
    const char* tp_name;
    std::uint32_t secondary_rc;
  };
  const unserved_case cases[] = {
      {"NOBODY", AP_TP_NAME_NOT_RECOGNIZED},
      {"LATE", AP_TRANS_PGM_NOT_AVAIL_RETRY},  // a local TP whose program never asks
  };
  for (const unserved_case& c : cases) {
    SCOPED_TRACE(c.tp_name);
    const std::uint32_t conv_id = open(c.tp_name);
    expect_codes(run(first, send_data(tp_, conv_id, "DATA")), AP_OK);
    expect_codes(run(first, receive(tp_, conv_id)), AP_ALLOCATION_ERROR, c.secondary_rc);
    expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_PARAMETER_CHECK,
                 AP_BAD_CONV_ID);
  }
}

TEST_F(EngineTest, SendConversationDeliversOneMessageAndEnds) {
  struct one_shot_case {
    const char* tp_name;
    const char* mode;
    std::uint16_t primary_rc;
    std::uint32_t secondary_rc;
  };
  const one_shot_case cases[] = {
      {"ECHOTP", "#INTER", AP_OK, AP_NO_SECONDARY_RC},
      {"NOBODY", "#INTER", AP_ALLOCATION_ERROR, AP_TP_NAME_NOT_RECOGNIZED},
      {"ECHOTP", "#BATCH", AP_PARAMETER_CHECK, AP_UNKNOWN_PARTNER_MODE},
  };
  for (const one_shot_case& c : cases) {
    SCOPED_TRACE(c.tp_name);
    wire_verb_request request = allocate(tp_, c.tp_name, AP_NONE, "HOSTLU", c.mode);
    request.opcode = AP_M_SEND_CONVERSATION;
    request.data = bytes("ONE SHOT");
    expect_codes(run(first, request), c.primary_rc, c.secondary_rc);
  }
  settle();
  EXPECT_EQ(engine_.conversation_count(), 0u);
}

// Two local programs: the second waits in RECEIVE_ALLOCATE, before or after the allocation.
TEST_F(EngineTest, ALocalProgramServesAConversationFromAnother) {
  for (const bool server_first : {true, false}) {
    SCOPED_TRACE(server_first ? "RECEIVE_ALLOCATE first" : "allocation first");
    reply_slot attach;
    if (server_first) attach = start(second, receive_allocate("SERVER"));
    const std::uint32_t conv_id = open("SERVER");
    if (!server_first) attach = start(second, receive_allocate("SERVER"));
    const wire_verb_reply attached = wait(attach);
    expect_codes(attached, AP_OK);
    EXPECT_EQ(attached.conv_state, AP_RECEIVE_STATE);
    const tp_key server = attached.tp_id;
    const std::uint32_t served = attached.conv_id;
    EXPECT_NE(served, conv_id);  // each end keeps an identifier of its own

    run(first, send_data(tp_, conv_id, "REQUEST"));
    reply_slot reply = start(first, receive(tp_, conv_id));
    wire_verb_reply request = run(second, receive(server, served));
    EXPECT_EQ(request.what_rcvd, AP_DATA_COMPLETE_SEND);
    EXPECT_EQ(text(request.data), "REQUEST");
    expect_codes(run(second, send_data(server, served, "RESPONSE")), AP_OK);
    EXPECT_FALSE(reply->has_value());  // sent data waits for a flush
    expect_codes(run(second, deallocate(server, served, AP_FLUSH)), AP_OK);
    const wire_verb_reply response = wait(reply);
    expect_codes(response, AP_DEALLOC_NORMAL);
    EXPECT_EQ(text(response.data), "RESPONSE");
  }
}

TEST_F(EngineTest, ConfirmationBetweenTwoLocalPrograms) {
  reply_slot attach = start(second, receive_allocate("SERVER"));
  const std::uint32_t conv_id = open("SERVER", AP_CONFIRM_SYNC_LEVEL);
  const wire_verb_reply attached = wait(attach);
  const tp_key server = attached.tp_id;
  run(first, send_data(tp_, conv_id, "CHECK"));
  reply_slot confirm = start(first, verb(AP_M_CONFIRM, tp_, conv_id));
  wire_verb_reply data = run(second, receive(server, attached.conv_id));
  EXPECT_EQ(data.what_rcvd, AP_DATA_COMPLETE_CONFIRM);
  EXPECT_EQ(data.conv_state, AP_CONFIRM_STATE);
  expect_codes(run(second, receive(server, attached.conv_id)), AP_STATE_CHECK,
               AP_RCV_AND_WAIT_BAD_STATE);
  EXPECT_FALSE(confirm->has_value());
  expect_codes(run(second, verb(AP_M_CONFIRMED, server, attached.conv_id)), AP_OK);
  expect_codes(wait(confirm), AP_OK);
  expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_OK);
  expect_codes(run(second, receive(server, attached.conv_id)), AP_DEALLOC_NORMAL);
}

// How the end of the partner shows on this side's next verb that reaches it.
TEST_F(EngineTest, AnEndedVanishedOrAbendingPartnerShowsOnTheNextVerb) {
  struct ending_case {
    const char* what;
    std::function<void(EngineTest&, const tp_key&, std::uint32_t)> end;
    std::uint16_t primary_rc;
  };
  const ending_case cases[] = {
      {"TP_ENDED",
       [](EngineTest& t, const tp_key& tp, std::uint32_t) { t.run(second, verb(AP_TP_ENDED, tp)); },
       AP_DEALLOC_ABEND_SVC},
      {"the process gone",
       [](EngineTest& t, const tp_key&, std::uint32_t) { t.engine_.owner_gone(second); },
       AP_CONV_FAILURE_NO_RETRY},
      {"deallocate abend",
       [](EngineTest& t, const tp_key& tp, std::uint32_t conv_id) {
         expect_codes(t.run(second, deallocate(tp, conv_id, AP_ABEND)), AP_OK);
       },
       AP_DEALLOC_ABEND_PROG},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_slot attach = start(second, receive_allocate("SERVER"));
    const std::uint32_t conv_id = open("SERVER");
    const wire_verb_reply attached = wait(attach);
    run(first, send_data(tp_, conv_id, "HELLO"));
    reply_slot reply = start(first, receive(tp_, conv_id));
    EXPECT_EQ(run(second, receive(attached.tp_id, attached.conv_id)).what_rcvd,
              AP_DATA_COMPLETE_SEND);
    c.end(*this, attached.tp_id, attached.conv_id);
    expect_codes(wait(reply), c.primary_rc);
  }
  // Ended in send state, a TP still delivers what it sent; then the abnormal end.
  reply_slot attach = start(second, receive_allocate("SERVER"));
  const std::uint32_t conv_id = open("SERVER");
  const wire_verb_reply attached = wait(attach);
  run(first, send_data(tp_, conv_id, "HELLO"));
  reply_slot ack = start(first, receive(tp_, conv_id));
  run(second, receive(attached.tp_id, attached.conv_id));
  run(second, send_data(attached.tp_id, attached.conv_id, "ACK"));
  run(second, verb(AP_TP_ENDED, attached.tp_id));
  EXPECT_EQ(text(wait(ack).data), "ACK");
  expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_DEALLOC_ABEND_SVC);
}

// Unflushed, flushed to a partner that does not receive, or taken in by a host program that
// waits for the turn: the bytes a conversation holds are bounded all the same.
TEST_F(EngineTest, AnUnreadBacklogIsBounded) {
  struct backlog_case {
    const char* what;
    const char* tp_name;
    std::uint8_t send_type;
  };
  const backlog_case cases[] = {
      {"buffered for a host TP", "ECHOTP", 0},
      {"flushed to a host TP, which takes it in", "ECHOTP", 1},
      {"flushed to a kept host TP", "KEEPTP", 1},
      {"flushed to a local program that never receives", "SERVER", 1},
  };
  const std::string record(60000, 'x');
  for (const backlog_case& c : cases) {
    SCOPED_TRACE(c.what);
    reply_slot attach;
    if (std::string(c.tp_name) == "SERVER") attach = start(second, receive_allocate("SERVER"));
    const std::uint32_t conv_id = open(c.tp_name);
    int accepted = 0;
    while (accepted < 100 &&
           run(first, send_data(tp_, conv_id, record, c.send_type)).primary_rc == AP_OK) {
      ++accepted;
      settle();  // the host program takes in what reached it
    }
    EXPECT_EQ(accepted, static_cast<int>(wire_conversation_byte_limit / record.size()));
    EXPECT_EQ(run(first, send_data(tp_, conv_id, record)).primary_rc, AP_UNSUCCESSFUL);
    expect_codes(run(first, deallocate(tp_, conv_id, AP_ABEND)), AP_OK);
    settle();
  }
}

// Once the host program has answered what it took in, the conversation takes as much again.
TEST_F(EngineTest, AnsweredDataNoLongerCounts) {
  const std::uint32_t conv_id = open("KEEPTP");
  const std::string record(60000, 'y');
  const int fits = static_cast<int>(wire_conversation_byte_limit / record.size());
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    for (int i = 0; i < fits / 2 + 1; ++i) {
      expect_codes(run(first, send_data(tp_, conv_id, record, 1)), AP_OK);
      settle();
    }
    // The echo of the turn comes back record by record.
    for (int i = 0; i < fits / 2 + 1; ++i) {
      wire_verb_reply echo = run(first, receive(tp_, conv_id, 60000));
      EXPECT_EQ(echo.data.size(), record.size());
    }
    EXPECT_EQ(state_of(conv_id), AP_SEND_STATE);
  }
  expect_codes(run(first, deallocate(tp_, conv_id, AP_FLUSH)), AP_OK);
}

// Conversations opened side by side each keep their own identifier and their own data,
// whatever the numbers are.
TEST_F(EngineTest, EachConversationKeepsItsOwnIdentifier) {
  const std::string messages[] = {"FIRST", "SECOND", "THIRD"};
  std::vector<std::uint32_t> conv_ids;
  for (const std::string& message : messages) {
    conv_ids.push_back(open("KEEPTP"));
    run(first, send_data(tp_, conv_ids.back(), message));
  }
  EXPECT_NE(conv_ids[0], conv_ids[1]);
  EXPECT_NE(conv_ids[1], conv_ids[2]);
  EXPECT_NE(conv_ids[0], conv_ids[2]);
  for (std::size_t i : {2u, 0u, 1u}) {
    SCOPED_TRACE(messages[i]);
    wire_verb_reply reply = run(first, receive(tp_, conv_ids[i]));
    EXPECT_EQ(text(reply.data), messages[i]);
    EXPECT_EQ(reply.what_rcvd, AP_DATA_COMPLETE_SEND);
  }
}

// Only a program of LOCAL_TPS waits for allocations: a host TP's name, or any other, is refused
// and logged with the client, and allocations to a host TP still reach the host TP.
TEST_F(EngineTest, ReceiveAllocateTakesOnlyALocalTpName) {
  struct name_case {
    const char* name;
    bool local;
  };
  const name_case cases[] = {
      {"ECHOTP", false}, {"KEEPTP", false}, {"NOBODY", false}, {"", false}, {"SERVER", true},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    reply_slot attach = start(second, receive_allocate(c.name));
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.local) {
      EXPECT_FALSE(attach->has_value());  // it waits
      engine_.cancel(second);
      expect_codes(wait(attach), AP_CANCELLED);
      continue;
    }
    ASSERT_TRUE(attach->has_value());
    expect_codes(attach->value(), AP_PARAMETER_CHECK, AP_UNDEFINED_TP_NAME);
    EXPECT_NE(log.find("RECEIVE_ALLOCATE of client 2 refused: \"" + std::string(c.name) +
                       "\" is not a local TP"),
              std::string::npos)
        << log;
  }
  // The next allocation to the host TP reaches the echo, not a client.
  const std::uint32_t conv_id = open("ECHOTP");
  run(first, send_data(tp_, conv_id, "FOR THE HOST"));
  wire_verb_reply reply = run(first, receive(tp_, conv_id));
  expect_codes(reply, AP_DEALLOC_NORMAL);
  EXPECT_EQ(text(reply.data), "FOR THE HOST");
}

// A client's TPs, its conversations and the conversations of an exec TP are bounded; each
// refusal carries the resource codes, and ending what is held makes room again.
TEST_F(EngineTest, PerClientLimitsRefuseWithResourceCodes) {
  config_.max_tps_per_client = 3;
  config_.max_conversations_per_client = 2;
  config_.max_exec_children = 1;
  host_tp_config exec;
  exec.name = "EXECTP";
  exec.kind = host_tp_kind::exec;
  exec.command = "cat";
  config_.host_tps.push_back(exec);

  // TPs: the fixture's and two more; the fourth is refused until one ends.
  const tp_key second_tp = run(first, tp_started("LOCALLU")).tp_id;
  expect_codes(run(first, tp_started("LOCALLU")), AP_OK);
  expect_codes(run(first, tp_started("LOCALLU")), AP_PARAMETER_CHECK, AP_TOO_MANY_TPS);
  reply_slot served = start(first, receive_allocate("SERVER"));
  expect_codes(wait(served), AP_PARAMETER_CHECK, AP_TOO_MANY_TPS);
  expect_codes(run(first, verb(AP_TP_ENDED, second_tp)), AP_OK);
  expect_codes(run(first, tp_started("LOCALLU")), AP_OK);
  // Another client has limits of its own.
  const tp_key other = run(second, tp_started("LOCALLU")).tp_id;
  expect_codes(run(second, verb(AP_GET_STATE, other, 0)), AP_PARAMETER_CHECK, AP_BAD_CONV_ID);

  // Conversations: two, then a refusal until one ends; MC_SEND_CONVERSATION alike.
  const std::uint32_t one = open("KEEPTP");
  open("KEEPTP");
  expect_codes(run(first, allocate(tp_, "KEEPTP")), AP_ALLOCATION_ERROR,
               AP_ALLOCATION_FAILURE_RETRY);
  wire_verb_request one_shot = allocate(tp_, "ECHOTP");
  one_shot.opcode = AP_M_SEND_CONVERSATION;
  expect_codes(run(first, one_shot), AP_ALLOCATION_ERROR, AP_ALLOCATION_FAILURE_RETRY);
  expect_codes(run(first, deallocate(tp_, one, AP_ABEND)), AP_OK);
  const std::uint32_t exec_conv = open("EXECTP");

  // The exec TP serves one conversation at a time: the next is refused on its first verb
  // that reaches the partner, until the first has ended.
  const std::uint32_t refused = run(second, allocate(other, "EXECTP")).conv_id;
  expect_codes(run(second, receive(other, refused)), AP_ALLOCATION_ERROR,
               AP_TRANS_PGM_NOT_AVAIL_RETRY);
  run(first, send_data(tp_, exec_conv, "DONE"));
  wire_verb_reply done = run(first, receive(tp_, exec_conv));
  expect_codes(done, AP_DEALLOC_NORMAL);
  EXPECT_EQ(text(done.data), "DONE");
  settle();  // the exec TP's program ends on the event loop
  const std::uint32_t served_now = run(second, allocate(other, "EXECTP")).conv_id;
  run(second, send_data(other, served_now, "AGAIN"));
  wire_verb_reply again = run(second, receive(other, served_now));
  expect_codes(again, AP_DEALLOC_NORMAL);
  EXPECT_EQ(text(again.data), "AGAIN");
}

#ifndef NDEBUG
// The engine's contract: a completion never calls back into the engine. Debug builds stop a
// completion that does.
TEST_F(EngineTest, ACompletionThatReentersTheEngineIsStopped) {
  EXPECT_DEATH(engine_.execute(first, verb(AP_GET_STATE, tp_, 999),
                               [this](const wire_verb_reply&) { engine_.cancel(first); }),
               "re-entered");
}
#endif

TEST_F(EngineTest, CancelAnswersTheOwnersWaitingVerbsOnly) {
  const std::uint32_t conv_id = open("SERVER");
  run(first, send_data(tp_, conv_id, "WAITING"));
  reply_slot waiting = start(first, receive(tp_, conv_id));
  reply_slot other = start(second, receive_allocate("LATE"));
  settle();
  engine_.cancel(first);
  expect_codes(wait(waiting), AP_CANCELLED);
  EXPECT_FALSE(other->has_value());
  engine_.cancel(second);
  expect_codes(wait(other), AP_CANCELLED);
}

// A client that reconnected asks for its TP under the identifier it holds.
TEST_F(EngineTest, AStartedTpIsRecreatedUnderItsIdentifier) {
  const tp_key held = tp_;
  engine_.owner_gone(first);
  wire_verb_request again = tp_started("LOCALLU");
  again.tp_id = held;
  wire_verb_reply recreated = run(second, again);
  expect_codes(recreated, AP_OK);
  EXPECT_EQ(recreated.tp_id, held);
  expect_codes(run(first, again), AP_PARAMETER_CHECK, AP_BAD_TP_ID);  // in use
  expect_codes(run(second, allocate(held, "ECHOTP")), AP_OK);
}

TEST_F(EngineTest, NothingIsLeftOnceItsOwnersAreGone) {
  open("KEEPTP");
  open("SERVER");  // an attach nobody takes
  start(second, receive_allocate("LATE"));
  engine_.owner_gone(first);
  engine_.owner_gone(second);
  // Host TPs end on their own time.
  for (int round = 0; round < 100 && engine_.tp_count() + engine_.conversation_count() > 0;
       ++round) {
    io_.restart();
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(engine_.tp_count(), 0u);
  EXPECT_EQ(engine_.conversation_count(), 0u);
}

}  // namespace
