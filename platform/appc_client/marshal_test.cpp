// Between verb records and the wire, one case per verb: the inputs each record gives its
// request, and the outputs a reply writes back.
#include "platform/appc_client/marshal.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using byte_array = std::array<unsigned char, 8>;
// Distinct bytes, so a tp_id copied out of order or shifted would not match.
constexpr byte_array tp{1, 2, 3, 4, 5, 6, 7, 8};
// Each byte position differs, for the same reason.
constexpr std::uint32_t conv_id = 0x01020304;

template <std::size_t N>
void fill(char (&field)[N], char c) {
  // Fills the whole record field, so every copied byte is set rather than zero.
  std::memset(field, c, N);
}

template <std::size_t N>
std::array<char, N> filled(char c) {
  // Left unset until fill, which writes every element.
  std::array<char, N> field;
  field.fill(c);
  return field;
}

// Returns a zeroed record, so data addresses are null and lengths are zero until a case sets them.
vcb_block block(std::uint16_t opcode) {
  vcb_block verb{};
  verb.header.opcode = opcode;
  verb.header.opext = AP_MAPPED_CONVERSATION;
  return verb;
}

// Shared by the send and receive cases; the receive case points dptr at it, but marshal_request
// never writes there.
unsigned char data[] = {'D', 'A', 'T', 'A'};

TEST(MarshalTest, EachRecordGivesItsInputs) {
  struct request_case {
    const char* what;
    std::function<void(vcb_block&)> fill_record;
    std::function<void(wire_verb_request&)> expected;  // from a request of the same opcode
  };
  const auto confirm_record = [](vcb_block& v) {
    std::memcpy(v.confirm.tp_id, tp.data(), 8);
    v.confirm.conv_id = conv_id;
  };
  // The fields for verbs that name only a conversation: MC_CONFIRM, MC_CONFIRMED and GET_STATE.
  const auto conversation_only = [](wire_verb_request& r) {
    r.tp_id = tp;
    r.conv_id = conv_id;
  };
  // Each expected lambda starts from a default-constructed request, like the one marshal_request
  // fills, and adds just the values the record was given. A field that is missed, extra or mixed
  // up leaves the two requests unequal.
  const request_case cases[] = {
      {"TP_STARTED",
       [](vcb_block& v) {
         fill(v.tpstarted.lu_alias, 'L');
         fill(v.tpstarted.tp_name, 'T');
       },
       [](wire_verb_request& r) {
         r.lu_alias = filled<8>('L');
         r.tp_name = filled<64>('T');
       }},
      {"MC_ALLOCATE",
       [](vcb_block& v) {
         std::memcpy(v.allocate.tp_id, tp.data(), 8);
         v.allocate.sync_level = AP_CONFIRM_SYNC_LEVEL;
         // A nonzero value, so an rtn_ctl left uncopied would show.
         v.allocate.rtn_ctl = 2;
         fill(v.allocate.plu_alias, 'P');
         fill(v.allocate.mode_name, 'M');
         fill(v.allocate.tp_name, 'T');
         v.allocate.security = 1;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.sync_level = AP_CONFIRM_SYNC_LEVEL;
         r.rtn_ctl = 2;
         r.plu_alias = filled<8>('P');
         r.mode_name = filled<8>('M');
         r.tp_name = filled<64>('T');
         r.security = 1;
       }},
      {"MC_DEALLOCATE",
       [](vcb_block& v) {
         std::memcpy(v.deallocate.tp_id, tp.data(), 8);
         v.deallocate.conv_id = conv_id;
         v.deallocate.dealloc_type = AP_ABEND;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.conv_id = conv_id;
         r.dealloc_type = AP_ABEND;
       }},
      {"MC_SEND_DATA",
       [](vcb_block& v) {
         std::memcpy(v.snddata.tp_id, tp.data(), 8);
         v.snddata.conv_id = conv_id;
         // sizeof data is 4, so all four bytes are expected on the wire.
         v.snddata.dlen = sizeof data;
         v.snddata.dptr = data;
         v.snddata.type = 1;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.conv_id = conv_id;
         r.send_type = 1;
         r.data.assign(data, data + sizeof data);
       }},
      {"MC_SEND_CONVERSATION",
       [](vcb_block& v) {
         std::memcpy(v.sendconv.tp_id, tp.data(), 8);
         v.sendconv.rtn_ctl = 1;
         fill(v.sendconv.plu_alias, 'P');
         fill(v.sendconv.mode_name, 'M');
         fill(v.sendconv.tp_name, 'T');
         // Only the first two of data's four bytes are sent, so the copy must follow dlen and not
         // the buffer size.
         v.sendconv.dlen = 2;
         v.sendconv.dptr = data;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.rtn_ctl = 1;
         r.plu_alias = filled<8>('P');
         r.mode_name = filled<8>('M');
         r.tp_name = filled<64>('T');
         r.data.assign(data, data + 2);
       }},
      {"MC_CONFIRM", confirm_record, conversation_only},
      {"MC_CONFIRMED", confirm_record, conversation_only},
      {"GET_STATE",
       [](vcb_block& v) {
         std::memcpy(v.getstate.tp_id, tp.data(), 8);
         v.getstate.conv_id = conv_id;
       },
       conversation_only},
      {"RECEIVE_ALLOCATE", [](vcb_block& v) { fill(v.rcvalloc.tp_name, 'T'); },
       [](wire_verb_request& r) { r.tp_name = filled<64>('T'); }},
      {"MC_RECEIVE_AND_WAIT",
       [](vcb_block& v) {
         std::memcpy(v.rcvwait.tp_id, tp.data(), 8);
         v.rcvwait.conv_id = conv_id;
         v.rcvwait.rtn_status = 1;
         v.rcvwait.max_len = sizeof data;
         v.rcvwait.dptr = data;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.conv_id = conv_id;
         r.rtn_status = 1;
         // The expected request holds no data, because a receive carries only its limit.
         r.max_len = sizeof data;
       }},
      {"TP_ENDED",
       [](vcb_block& v) {
         std::memcpy(v.tpended.tp_id, tp.data(), 8);
         v.tpended.type = 1;
       },
       [](wire_verb_request& r) {
         r.tp_id = tp;
         r.end_type = 1;
       }},
  };
  // Runs parallel to cases; the static_assert keeps the counts equal, but the order has to be kept
  // matching by hand.
  const std::uint16_t opcodes[] = {
      AP_TP_STARTED,          AP_M_ALLOCATE,         AP_M_DEALLOCATE, AP_M_SEND_DATA,
      AP_M_SEND_CONVERSATION, AP_M_CONFIRM,          AP_M_CONFIRMED,  AP_GET_STATE,
      AP_RECEIVE_ALLOCATE,    AP_M_RECEIVE_AND_WAIT, AP_TP_ENDED};
  static_assert(std::size(opcodes) == std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    vcb_block verb = block(opcodes[i]);
    cases[i].fill_record(verb);
    wire_verb_request request;
    // An ASSERT inside the loop ends the whole test at the first refused record.
    ASSERT_TRUE(marshal_request(verb, request));
    wire_verb_request expected;
    expected.opcode = opcodes[i];
    expected.opext = AP_MAPPED_CONVERSATION;
    cases[i].expected(expected);
    // Compares whole requests, so a field marshal_request sets when it should not also fails.
    EXPECT_EQ(request, expected);
  }
}

TEST(MarshalTest, RecordsTheInterfaceCannotCarryAreRefused) {
  struct refusal_case {
    const char* what;
    std::function<void(vcb_block&)> fill_record;
    std::uint16_t primary_rc;
    std::uint32_t secondary_rc;
  };
  // Each failing record starts from block(0), so its data addresses are null and setting only a
  // length leaves the address missing. The first case instead uses an opcode that the test expects
  // to reach the default branch.
  const refusal_case cases[] = {
      {"unknown operation code", [](vcb_block& v) { v.header.opcode = 0x0002; }, AP_INVALID_VERB,
       AP_NO_SECONDARY_RC},
      {"send without a data address",
       [](vcb_block& v) {
         v.header.opcode = AP_M_SEND_DATA;
         // A non-zero length paired with the null address that block() left.
         v.snddata.dlen = 5;
       },
       AP_PARAMETER_CHECK, AP_INVALID_DATA_SEGMENT},
      {"send conversation without a data address",
       [](vcb_block& v) {
         v.header.opcode = AP_M_SEND_CONVERSATION;
         v.sendconv.dlen = 1;
       },
       AP_PARAMETER_CHECK, AP_INVALID_DATA_SEGMENT},
      {"receive without a buffer",
       [](vcb_block& v) {
         v.header.opcode = AP_M_RECEIVE_AND_WAIT;
         // max_len alone is checked against dptr, so a receive can be refused without any data.
         v.rcvwait.max_len = 5;
       },
       AP_PARAMETER_CHECK, AP_INVALID_DATA_SEGMENT},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opcode 0 is overwritten by every case's fill_record.
    vcb_block verb = block(0);
    c.fill_record(verb);
    wire_verb_request request;
    EXPECT_FALSE(marshal_request(verb, request));
    EXPECT_EQ(verb.header.primary_rc, c.primary_rc);
    EXPECT_EQ(verb.header.secondary_rc, c.secondary_rc);
  }
}

TEST(MarshalTest, EachReplyFillsItsRecordsOutputs) {
  // One reply holds every output, and each case checks only the fields its opcode should receive.
  wire_verb_reply reply;
  reply.primary_rc = AP_OK;
  reply.tp_id = tp;
  reply.conv_id = conv_id;
  reply.conv_state = AP_SEND_STATE;
  reply.what_rcvd = AP_DATA_COMPLETE;
  // Six bytes, more than the 4-byte limit set for the receive below.
  reply.data = {'A', 'B', 'C', 'D', 'E', 'F'};
  struct reply_case {
    std::uint16_t opcode;
    std::function<bool(const vcb_block&)> filled;
  };
  const reply_case cases[] = {
      {AP_TP_STARTED,
       [](const vcb_block& v) { return std::memcmp(v.tpstarted.tp_id, tp.data(), 8) == 0; }},
      {AP_M_ALLOCATE, [](const vcb_block& v) { return v.allocate.conv_id == conv_id; }},
      {AP_GET_STATE, [](const vcb_block& v) { return v.getstate.conv_state == AP_SEND_STATE; }},
      {AP_RECEIVE_ALLOCATE,
       [](const vcb_block& v) {
         return std::memcmp(v.rcvalloc.tp_id, tp.data(), 8) == 0 && v.rcvalloc.conv_id == conv_id;
       }},
  };
  for (const reply_case& c : cases) {
    // Traces by numeric opcode, because these cases have no names.
    SCOPED_TRACE(c.opcode);
    vcb_block verb = block(c.opcode);
    marshal_reply(verb, reply);
    EXPECT_TRUE(c.filled(verb));
    EXPECT_EQ(verb.header.primary_rc, AP_OK);
  }
  // Received data stops at the caller's maximum.
  unsigned char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // The buffer's '#' bytes mark places that must stay untouched after the copy.
  vcb_block receive = block(AP_M_RECEIVE_AND_WAIT);
  receive.rcvwait.max_len = 4;
  receive.rcvwait.dptr = buffer;
  marshal_reply(receive, reply);
  EXPECT_EQ(receive.rcvwait.dlen, 4);
  EXPECT_EQ(receive.rcvwait.what_rcvd, AP_DATA_COMPLETE);
  // Four received bytes followed by four untouched marks show the copy stopped at max_len.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "ABCD####");
  // A failed verb carries its codes and leaves the outputs alone.
  wire_verb_reply refused;
  refused.primary_rc = AP_PARAMETER_CHECK;
  refused.secondary_rc = AP_BAD_TP_ID;
  // A conv_id is present in the reply but must not reach the record, because the verb failed.
  refused.conv_id = conv_id;
  vcb_block allocate = block(AP_M_ALLOCATE);
  marshal_reply(allocate, refused);
  EXPECT_EQ(allocate.header.primary_rc, AP_PARAMETER_CHECK);
  EXPECT_EQ(allocate.header.secondary_rc, AP_BAD_TP_ID);
  // Still zero from block(), so the failed reply's conv_id was not written.
  EXPECT_EQ(allocate.allocate.conv_id, 0u);
}

}  // namespace
