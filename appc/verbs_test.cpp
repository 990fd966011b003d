/*
 * Tests the APPC verb wrappers against a test double that records every verb it executes and
 * answers with queued replies. Each case resets the double, fills the process-wide block with
 * 0xA5, queues a reply and calls one wrapper. It then compares the block the double recorded with
 * an expected image: the named fields at their offsets and zero everywhere else. Helpers build the
 * expected bytes (little-endian integers, pointer bytes, ASCII and EBCDIC name fields). Later
 * tests cover the outputs handed back for each return code, the send-data log line, startup and
 * cleanup, and the blocking hook's cancellation by deadline or stop request.
 */
#include "appc/verbs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appc/charset.h"
#include "appc/log_capture.h"
#include "platform/appc_double/appc_double.h"
#include "platform/run_flag.h"

namespace {

using bytes = std::vector<unsigned char>;

// Eight distinct bytes, so a TP identifier copied to the wrong offset, or with its bytes
// reordered, shows up as a difference.
constexpr unsigned char tp[tp_id_width] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Four distinct bytes, so the conversation identifier is checked byte by byte: at offset 20 it
// must read 78 56 34 12.
constexpr std::uint32_t conv = 0x12345678;
unsigned char send_buffer[32];
// Sixteen bytes; the receive tests zero it before each call so that reading it as a C string stops
// right after the received data.
unsigned char receive_buffer[16];

// Low byte first, as the block stores its integers: 0x0014 gives {0x14, 0x00}.
bytes u16(std::uint16_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
}
// Little-endian as well: 0x12345678 gives {0x78, 0x56, 0x34, 0x12}.
bytes u32(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}
// The pointer's own object representation, sizeof(void*) bytes long, compared with the
// data-pointer fields the wrappers store in the block.
bytes address(const void* pointer) {
  bytes representation(sizeof pointer);
  std::memcpy(representation.data(), &pointer, sizeof pointer);
  return representation;
}
bytes tp_bytes() { return bytes(tp, tp + tp_id_width); }
// A name as the host should see it in an ASCII field: cut at the width, blank-padded.
bytes ascii(const std::string& name, std::size_t width) {
  // Starts as all ASCII blanks, and the name overwrites the front with no terminator, so "LUA" at
  // width 8 becomes L U A and five 0x20 bytes, while a 9-character name loses its last character.
  bytes field(width, 0x20);
  std::memcpy(field.data(), name.data(), std::min(name.size(), width));
  return field;
}
// The same, then through CONVERT as a whole, padding included. The partner TP name of the
// wrapper table holds ']', which CONVERT renders differently from the message table, so the
// fields prove the path their names took.
bytes ebcdic(const std::string& name, std::size_t width) {
  bytes field = ascii(name, width);
  // Converts in place across the full width, so the ASCII blanks used as padding are converted
  // along with the name.
  csv_to_ebcdic(field.data(), static_cast<std::int32_t>(width));
  return field;
}
// EBCDIC bytes written out, then EBCDIC blanks (0x40) up to the width.
bytes ebcdic_literal(bytes leading, std::size_t width) {
  // Pads with 0x40 up to the width, so the expected EBCDIC fields can be written out as literal
  // bytes rather than built through the conversion under test.
  leading.resize(width, 0x40);
  return leading;
}

// One expected span of the block: the bytes that should appear at this offset.
struct field {
  std::size_t offset;
  bytes value;
};

// The offsets (within the 212 bytes) where block differs from the expected block: the given
// fields at their offsets and zeros everywhere else.
std::string differences(const vcb_block& block, const std::vector<field>& fields) {
  // Starts from all zeros, because each wrapper must clear every byte it does not set; when two
  // fields overlap, the later one in the list wins.
  unsigned char expected[vcb_size] = {};
  for (const field& f : fields) std::memcpy(expected + f.offset, f.value.data(), f.value.size());
  std::string report;
  // Reports every differing byte, so a mismatch names each offset at once, and an empty string
  // means the block matches exactly.
  for (std::size_t i = 0; i < vcb_size; ++i) {
    if (block.bytes[i] != expected[i]) {
      char line[64];
      std::snprintf(line, sizeof line, "offset %zu: %02X, expected %02X\n", i, block.bytes[i],
                    expected[i]);
      report += line;
    }
  }
  return report;
}

class Verbs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture must be attached before any verb runs; otherwise the log comparisons below would
    // see nothing.
    ASSERT_TRUE(log.attached());
    start_case();
  }
  void start_case() {
    appc_double_reset();
    // Left over from an earlier verb: every wrapper must clear it all.
    std::memset(&appc_vcb(), 0xA5, sizeof(vcb_block));
  }
  void TearDown() override { appc_double_reset(); }

  // Expects exactly one recorded verb. When none was recorded it returns a static empty call, so
  // the caller's field checks still run without indexing an empty vector.
  const appc_verb_call& only_call() {
    static const appc_verb_call none{};
    EXPECT_EQ(appc_double_verbs().size(), 1u);
    return appc_double_verbs().empty() ? none : appc_double_verbs().back();
  }

  log_capture log;
};

struct WrapperCase {
  const char* name;
  // Captureless lambdas convert to this plain function pointer, which lets the table hold a
  // different wrapper call in each row.
  std::uint16_t (*issue)();
  std::vector<field> fields;
  // The text the case should add to the log; only mc_send_data logs anything.
  const char* log_text;
};

// Every wrapper sets exactly its fields, hands the one block to APPC and returns the primary
// return code exactly as the block holds it.
TEST_F(Verbs, EveryWrapperSetsExactlyItsFields) {
  // Taken from the record type instead of being written as a number, so this expected offset
  // follows the struct layout.
  const std::size_t send_type_at = offsetof(mc_send_data_record, type);
  const WrapperCase cases[] = {
      {"tp_started",
       [] {
         unsigned char* id = nullptr;
         const std::uint16_t rc = appc_tp_started(&id, "LUA", "NETGATETP");
         // The header says the handed-out identifier block is the caller's heap block, released
         // with std::free; the same holds in the receive_allocate case below.
         std::free(id);
         return rc;
       },
       {{0, u16(0x0014)}, {12, ascii("LUA", 8)}, {28, ebcdic("NETGATETP", 64)}},
       ""},
      {"mc_allocate sync none",
       [] {
         std::uint32_t id = 0;
         // Sync level 0 is passed through to offset 25; offsets 28 and 120 are listed as zero
         // explicitly.
         return appc_mc_allocate(&id, tp, "HOSTLU", "HOST]TP", "MODE1", 0);
       },
       {{0, u16(0x0001)},
        {2, {1}},
        {12, tp_bytes()},
        {25, {0}},
        {28, {0}},
        {40, ascii("HOSTLU", 8)},
        {48, ebcdic("MODE1", 8)},
        {56, ebcdic("HOST]TP", 64)},
        {120, {0}}},
       ""},
      {"mc_allocate sync confirm",
       [] {
         std::uint32_t id = 0;
         return appc_mc_allocate(&id, tp, "HOSTLU", "HOST]TP", "MODE1", 1);
       },
       {{0, u16(0x0001)},
        {2, {1}},
        {12, tp_bytes()},
        {25, {1}},
        {40, ascii("HOSTLU", 8)},
        {48, ebcdic("MODE1", 8)},
        {56, ebcdic("HOST]TP", 64)}},
       ""},
      {"mc_allocate_confirm",
       [] {
         std::uint32_t id = 0;
         return appc_mc_allocate_confirm(&id, tp, "HOSTLU", "HOST]TP", "MODE1");
       },
       {{0, u16(0x0001)},
        {2, {1}},
        {12, tp_bytes()},
        {25, {1}},
        {40, ascii("HOSTLU", 8)},
        {48, ebcdic("MODE1", 8)},
        {56, ebcdic("HOST]TP", 64)}},
       ""},
      {"mc_deallocate type given",
       [] { return appc_mc_deallocate(conv, tp, 0x42); },
       {{0, u16(0x0005)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}, {25, {0x42}}},
       ""},
      {"mc_deallocate_flush",
       [] { return appc_mc_deallocate_flush(conv, tp); },
       {{0, u16(0x0005)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}, {25, {1}}},
       ""},
      {"mc_deallocate_abend",
       [] { return appc_mc_deallocate_abend(conv, tp); },
       {{0, u16(0x0005)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}, {25, {5}}},
       ""},
      {"mc_deallocate_sync",
       [] { return appc_mc_deallocate_sync(conv, tp); },
       {{0, u16(0x0005)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}, {25, {0}}},
       ""},
      {"mc_send_data",
       [] { return appc_mc_send_data(conv, tp, send_buffer, 300); },
       {{0, u16(0x000F)},
        {2, {1}},
        {12, tp_bytes()},
        {20, u32(conv)},
        {26, u16(300)},
        {28, address(send_buffer)},
        {send_type_at, {0}}},
       "vcb.snddata.dlen = 300 \n"},
      {"mc_send_conversation",
       [] { return appc_mc_send_conversation(tp, "HOSTLU", "HOST]TP", "MODE1", send_buffer, 5); },
       {{0, u16(0x0018)},
        {2, {1}},
        {12, tp_bytes()},
        {28, {0}},
        {40, ascii("HOSTLU", 8)},
        {48, ebcdic("MODE1", 8)},
        {56, ebcdic("HOST]TP", 64)},
        {120, {0}},
        {186, u16(5)},
        {188, address(send_buffer)}},
       ""},
      {"mc_confirm",
       [] { return appc_mc_confirm(conv, tp); },
       {{0, u16(0x0003)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}},
       ""},
      {"mc_confirmed",
       [] { return appc_mc_confirmed(conv, tp); },
       {{0, u16(0x0004)}, {2, {1}}, {12, tp_bytes()}, {20, u32(conv)}},
       ""},
      {"get_state",
       [] {
         std::uint8_t state = 0;
         return appc_get_state(conv, tp, &state);
       },
       {{0, u16(0x0009)}, {12, tp_bytes()}, {20, u32(conv)}},
       ""},
      {"receive_allocate",
       [] {
         std::uint32_t id = 0;
         unsigned char* tp_id = nullptr;
         const std::uint16_t rc = appc_receive_allocate(&id, &tp_id, "HOSTGATETP");
         std::free(tp_id);
         return rc;
       },
       {{0, u16(0x0016)}, {12, ebcdic("HOSTGATETP", 64)}},
       ""},
      {"mc_receive_and_wait",
       [] {
         std::uint16_t length = 0, what = 0;
         return appc_mc_receive_and_wait(conv, tp, 5000, receive_buffer, &length, &what);
       },
       {{0, u16(0x000B)},
        {2, {1}},
        {12, tp_bytes()},
        {20, u32(conv)},
        {26, {1}},
        {30, u16(5000)},
        {36, address(receive_buffer)}},
       ""},
      {"tp_ended",
       [] { return appc_tp_ended(tp); },
       {{0, u16(0x0013)}, {12, tp_bytes()}, {20, {0}}},
       ""},
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a reset double and a freshly filled block, so nothing carries over
    // from the previous row.
    start_case();
    const std::string log_before = log.text();
    // A nonzero primary and a nonzero secondary code: the wrapper must return the primary as the
    // block holds it, not recompute or map it.
    appc_double_queue_reply({.primary_rc = 0x0F00, .secondary_rc = 0xF2000000});
    EXPECT_EQ(c.issue(), 0x0F00);
    const appc_verb_call& call = only_call();
    // The double must receive the process-wide block itself, which is what the block keeping the
    // verb's outputs for the trace relies on.
    EXPECT_EQ(call.address, &appc_vcb());
    EXPECT_EQ(differences(call.block, c.fields), "");
    // Only the log text added during this case is compared, so output from earlier cases does not
    // interfere.
    EXPECT_EQ(log.text().substr(log_before.size()), c.log_text);
  }
}

TEST_F(Verbs, SendDataLogsTheLengthAsStored) {
  // The extremes 0 and 65535 show the length is logged as a plain decimal value followed by a
  // space, with no sign or wrap.
  for (const std::uint16_t length : {0, 1, 5000, 65535}) {
    const std::string before = log.text();
    appc_mc_send_data(conv, tp, send_buffer, length);
    EXPECT_EQ(log.text().substr(before.size()),
              "vcb.snddata.dlen = " + std::to_string(length) + " \n");
  }
}

struct NameCase {
  const char* name;
  const char* lu_alias;
  const char* mode_name;
  std::string tp_name;
  bytes lu_field;
  bytes mode_field;
  bytes tp_field;
};

// LU aliases stay ASCII with ASCII blanks; mode and TP names reach the host in EBCDIC, blanks
// included; every name is cut at its field's width.
TEST_F(Verbs, NameFieldsArePaddedCutAndConverted) {
  // Worked examples: "MODE1" becomes D4 D6 C4 C5 F1 followed by three 0x40 bytes. "HOSTLU01X" is
  // cut to 8 characters. Seventy 'T' become 64 bytes of 0xE3. Empty names give ASCII blanks for
  // the LU alias and EBCDIC blanks for the mode and TP names.
  const NameCase cases[] = {
      {"short names",
       "LUA",
       "MODE1",
       "NETGATE",
       {'L', 'U', 'A', 0x20, 0x20, 0x20, 0x20, 0x20},
       ebcdic_literal({0xD4, 0xD6, 0xC4, 0xC5, 0xF1}, 8),
       ebcdic_literal({0xD5, 0xC5, 0xE3, 0xC7, 0xC1, 0xE3, 0xC5}, 64)},
      {"names at their widths",
       "HOSTLU01",
       "BATCHMOD",
       std::string(64, 'A'),
       {'H', 'O', 'S', 'T', 'L', 'U', '0', '1'},
       {0xC2, 0xC1, 0xE3, 0xC3, 0xC8, 0xD4, 0xD6, 0xC4},
       bytes(64, 0xC1)},
      {"names too long",
       "HOSTLU01X",
       "BATCHMODE",
       std::string(70, 'T'),
       {'H', 'O', 'S', 'T', 'L', 'U', '0', '1'},
       {0xC2, 0xC1, 0xE3, 0xC3, 0xC8, 0xD4, 0xD6, 0xC4},
       bytes(64, 0xE3)},
      {"empty names", "", "", "", bytes(8, 0x20), bytes(8, 0x40), bytes(64, 0x40)},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer stays valid for the whole iteration because c, which owns the string, outlives
    // every call below.
    const char* tp_name = c.tp_name.c_str();
    start_case();
    std::uint32_t id = 0;
    // The same names go through all four wrappers that take names. mc_allocate and
    // mc_send_conversation place them at 40, 48 and 56, tp_started at 12 and 28, and
    // receive_allocate puts its TP name at 12.
    appc_mc_allocate(&id, tp, c.lu_alias, tp_name, c.mode_name, 0);
    appc_mc_send_conversation(tp, c.lu_alias, tp_name, c.mode_name, send_buffer, 1);
    unsigned char* started = nullptr;
    appc_tp_started(&started, c.lu_alias, tp_name);
    std::free(started);
    unsigned char* received = nullptr;
    appc_receive_allocate(&id, &received, tp_name);
    std::free(received);
    // ASSERT rather than EXPECT, because the lines below index the first four calls.
    ASSERT_EQ(appc_double_verbs().size(), 4u);
    for (int verb = 0; verb < 2; ++verb) {
      const unsigned char* block = appc_double_verbs()[verb].block.bytes;
      EXPECT_EQ(bytes(block + 40, block + 48), c.lu_field);
      EXPECT_EQ(bytes(block + 48, block + 56), c.mode_field);
      EXPECT_EQ(bytes(block + 56, block + 120), c.tp_field);
    }
    const unsigned char* started_block = appc_double_verbs()[2].block.bytes;
    EXPECT_EQ(bytes(started_block + 12, started_block + 20), c.lu_field);
    EXPECT_EQ(bytes(started_block + 28, started_block + 92), c.tp_field);
    const unsigned char* received_block = appc_double_verbs()[3].block.bytes;
    EXPECT_EQ(bytes(received_block + 12, received_block + 76), c.tp_field);
  }
}

// Whatever the return code, the caller gets a non-null 8-byte block, filled with the identifier
// only when the code is 0 and with zeros otherwise.
TEST_F(Verbs, TpStartedHandsOutTheIdentifierOnlyOnSuccess) {
  const struct {
    std::uint16_t rc;
    bytes handed_out;
  } cases[] = {
      {0x0000, {9, 8, 7, 6, 5, 4, 3, 2}},
      {0x04F0, bytes(8, 0)},
      {0x0900, bytes(8, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    appc_double_queue_reply({.primary_rc = c.rc, .tp_id = {9, 8, 7, 6, 5, 4, 3, 2}});
    unsigned char* id = nullptr;
    EXPECT_EQ(appc_tp_started(&id, "LUA", "TP"), c.rc);
    // A failed verb still hands out a block, so the caller must free id in every case.
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(bytes(id, id + 8), c.handed_out);
    // The block keeps the platform's outputs for the trace either way.
    EXPECT_EQ(bytes(appc_vcb().tpstarted.tp_id, appc_vcb().tpstarted.tp_id + 8),
              bytes({9, 8, 7, 6, 5, 4, 3, 2}));
    std::free(id);
  }
}

// On failure the conversation identifier is overwritten with 0 (the 0xFFFFFFFF sentinel does not
// survive) and the TP identifier block holds zeros.
TEST_F(Verbs, ReceiveAllocateHandsOutIdentifiersOrZeros) {
  const struct {
    std::uint16_t rc;
    std::uint32_t conv_id;
    bytes tp_id;
  } cases[] = {
      {0x0000, 0xCAFEF00D, {1, 1, 2, 3, 5, 8, 13, 21}},
      {0x0100, 0, bytes(8, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    appc_double_queue_reply(
        {.primary_rc = c.rc, .tp_id = {1, 1, 2, 3, 5, 8, 13, 21}, .conv_id = 0xCAFEF00D});
    std::uint32_t conv_id = 0xFFFFFFFF;
    unsigned char* tp_id = nullptr;
    EXPECT_EQ(appc_receive_allocate(&conv_id, &tp_id, "HOSTGATETP"), c.rc);
    EXPECT_EQ(conv_id, c.conv_id);
    ASSERT_NE(tp_id, nullptr);
    EXPECT_EQ(bytes(tp_id, tp_id + 8), c.tp_id);
    std::free(tp_id);
  }
}

// MC_ALLOCATE and GET_STATE write their output only on success and leave it untouched otherwise.
TEST_F(Verbs, AllocateAndGetStateWriteOutputsOnlyOnSuccess) {
  const struct {
    std::uint16_t rc;
    std::uint32_t conv_id;
    std::uint8_t state;
  } cases[] = {
      {0x0000, 77, 0x03},
      {0x0300, 0xDDDDDDDD, 0xDD},
      {0x0200, 0xDDDDDDDD, 0xDD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    // The double offers conv_id 77 every time, but only the successful row may copy it out; for
    // the failing rows the 0xDDDDDDDD sentinel must remain.
    appc_double_queue_reply({.primary_rc = c.rc, .conv_id = 77});
    std::uint32_t conv_id = 0xDDDDDDDD;
    EXPECT_EQ(appc_mc_allocate(&conv_id, tp, "HOSTLU", "HOST]TP", "MODE1", 0), c.rc);
    EXPECT_EQ(conv_id, c.conv_id);

    appc_double_queue_reply({.primary_rc = c.rc, .conv_state = 0x03});
    std::uint8_t state = 0xDD;
    EXPECT_EQ(appc_get_state(conv, tp, &state), c.rc);
    EXPECT_EQ(state, c.state);
  }
}

// Received length and what-received come from the block after every call, failed or not.
TEST_F(Verbs, ReceiveAndWaitAlwaysHandsBackLengthAndWhatReceived) {
  const struct {
    const char* name;
    appc_reply reply;
    std::uint16_t max_length;
    std::uint16_t length;
    std::uint16_t what;
    std::string data;
  } cases[] = {
      {"data complete",
       {.what_received = AP_DATA_COMPLETE, .data = {'H', 'E', 'L', 'L', 'O'}},
       16,
       5,
       0x0200,
       "HELLO"},
      {"deallocated with data",
       {.primary_rc = AP_DEALLOC_NORMAL, .what_received = AP_DATA_COMPLETE, .data = {'O', 'K'}},
       16,
       2,
       0x0200,
       "OK"},
      {"failure, nothing written", {.primary_rc = AP_CONV_FAILURE_NO_RETRY}, 16, 0, 0, ""},
      {"failure with what received",
       {.primary_rc = AP_PROG_ERROR_PURGING, .what_received = AP_SEND},
       16,
       0,
       0x0001,
       ""},
      {"buffer limit",
       {.what_received = AP_DATA_INCOMPLETE, .data = {'A', 'B', 'C', 'D', 'E', 'F'}},
       4,
       6,
       0x0400,
       "ABCD"},
  };
  // Each row's length and what-received start as 0xEEEE, so any value that was not written back
  // would show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroing the buffer makes the string comparison below stop right after the received bytes; in
    // the buffer-limit row that is "ABCD".
    std::memset(receive_buffer, 0, sizeof receive_buffer);
    appc_double_queue_reply(c.reply);
    std::uint16_t length = 0xEEEE, what = 0xEEEE;
    EXPECT_EQ(appc_mc_receive_and_wait(conv, tp, c.max_length, receive_buffer, &length, &what),
              c.reply.primary_rc);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(what, c.what);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(receive_buffer)), c.data);
  }
}

// Startup asks for version 0x0001 exactly once and passes startup information. Cleanup deregisters
// once and removes the hook, and neither call issues a verb.
TEST_F(Verbs, StartupAndCleanupRegisterOnce) {
  appc_startup();
  EXPECT_THAT(appc_double_startup_versions(), ::testing::ElementsAre(0x0001));
  EXPECT_TRUE(appc_double_startup_info_given());
  EXPECT_NE(appc_double_hook(), nullptr);
  EXPECT_EQ(appc_double_cleanups(), 0);
  appc_cleanup();
  EXPECT_EQ(appc_double_cleanups(), 1);
  EXPECT_EQ(appc_double_hook(), nullptr);
  EXPECT_TRUE(appc_double_verbs().empty());
}

// The hook appc_startup installs cancels a blocking verb once its deadline has passed or once
// a stop was requested through the run flag, also one that came before the process's first
// verb; otherwise the verb completes as the service says.
TEST_F(Verbs, TheBlockingHookCancelsAtTheDeadlineOrAStopRequest) {
  using std::chrono::milliseconds;
  using clock = std::chrono::steady_clock;
  // One blocking scenario: whether the flag was cleared, any deadline, and how many times the
  // double calls the hook while the verb blocks.
  struct hook_case {
    const char* name;
    bool verb_before;  // a verb issued while the flag was set, before the blocking one
    bool stop_requested;
    milliseconds deadline;  // from the verb's start; 0: none
    int hook_calls;         // the service's calls while the verb blocks
    std::uint16_t primary_rc;
    bool timed_out;
    int calls_at_least;
    // Accepted range for the number of hook calls made before the verb ended. With a 100 ms
    // deadline, 1 ms intervals and 2000 offered calls, cancellation must come after at least 2
    // calls and before the last.
    int calls_at_most;
  };
  // This case first: no verb of the process has run with the flag set before it.
  const hook_case cases[] = {
      {"a stop request before the process's first verb", false, true, milliseconds(0), 2000,
       AP_CANCELLED, false, 1, 1},
      {"no deadline, no stop request", true, false, milliseconds(0), 5, AP_DEALLOC_NORMAL, false, 5,
       5},
      {"a deadline that does not come", true, false, milliseconds(60000), 5, AP_DEALLOC_NORMAL,
       false, 5, 5},
      {"the deadline passes while the verb blocks", true, false, milliseconds(100), 2000,
       AP_CANCELLED, true, 2, 1999},
      {"a deadline already past", true, false, milliseconds(-1), 2000, AP_CANCELLED, true, 1, 1},
      {"a stop request", true, true, milliseconds(0), 2000, AP_CANCELLED, false, 1, 1},
      {"a stop request before the deadline", true, true, milliseconds(60000), 2000, AP_CANCELLED,
       false, 1, 1},
      {"a verb that does not block", true, false, milliseconds(-1), 0, AP_DEALLOC_NORMAL, false, 0,
       0},
  };
  // One startup for all cases, so the hook installed here stays in place from row to row.
  appc_startup();
  for (const hook_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-arms the run flag for each row; clearing it afterwards is how a row requests a stop.
    run_flag_install();
    std::uint16_t length = 0, what = 0;
    // Issues a verb while the flag is still set; the first row leaves this off so its stop request
    // comes before any such verb.
    if (c.verb_before) appc_tp_ended(tp);
    if (c.stop_requested) run_flag_clear();
    // A deadline of 0 means none. A negative one is already past when the verb starts, so the
    // first hook call cancels, unless the verb never blocks.
    if (c.deadline != milliseconds(0)) appc_set_deadline(clock::now() + c.deadline);
    appc_double_queue_reply({.primary_rc = AP_DEALLOC_NORMAL,
                             .hook_calls = c.hook_calls,
                             .hook_interval = milliseconds(1)});
    EXPECT_EQ(
        appc_mc_receive_and_wait(conv, tp, sizeof receive_buffer, receive_buffer, &length, &what),
        c.primary_rc);
    // Cleared before the next row, so the deadline does not bound that row's tp_ended;
    // appc_verb_timed_out still reports the verb that just ran.
    appc_clear_deadline();
    EXPECT_EQ(appc_verb_timed_out(), c.timed_out);
    // ASSERT, because back() on an empty vector would be undefined.
    ASSERT_FALSE(appc_double_hook_calls().empty());
    EXPECT_GE(appc_double_hook_calls().back(), c.calls_at_least);
    EXPECT_LE(appc_double_hook_calls().back(), c.calls_at_most);
  }
  // Clears the flag and removes the hook, so later tests start without either.
  run_flag_clear();
  appc_cleanup();
}

TEST_F(Verbs, ExecuteHandsTheBlockAsItStands) {
  // Overwrites the 0xA5 fill from SetUp, so opcode 0x0094 is the only nonzero field and the check
  // proves appc_execute passes the block unchanged.
  std::memset(&appc_vcb(), 0, sizeof(vcb_block));
  appc_vcb().header.opcode = 0x0094;
  appc_execute();
  const appc_verb_call& call = only_call();
  EXPECT_EQ(call.address, &appc_vcb());
  EXPECT_EQ(differences(call.block, {{0, u16(0x0094)}}), "");
}

}  // namespace
