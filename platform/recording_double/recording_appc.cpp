// A recording APPC service for the binding test: WinAPPCStartup, APPC, WinAPPCCleanup and the
// blocking-hook calls as a program built for the platform calls them (__stdcall), written from
// the interface's record layout alone (byte offsets, little-endian, 32-bit addresses) rather
// than from our declaration of it. Each call is recorded with the inputs of its verb; each
// verb is answered as a host would for one conversation: TP_STARTED gives tp_id, MC_ALLOCATE
// conversation conv_id; MC_RECEIVE_AND_WAIT blocks, and the installed blocking hook runs once,
// or every 20 ms while RECORDING_APPC_HOLD_MS milliseconds pass (recorded as hooked=0x1; a
// cancel from it makes the verb AP_CANCELLED), then returns what was sent, in reverse order,
// with the conversation ended by the partner (AP_DEALLOC_NORMAL, data complete); GET_STATE
// tells the conversation's state, and that there is none after it ended. A verb naming
// another TP or conversation gets AP_PARAMETER_CHECK, a verb not listed AP_INVALID_VERB.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/recording_double/call_record.h"

namespace {

constexpr unsigned char tp_id[8] = {0x54, 0x50, 0x00, 0x01, 0x80, 0x7F, 0xFF, 0x2A};
constexpr std::uint32_t conv_id = 0x0000002A;

enum : std::uint32_t {
  rc_ok = 0x0000,
  rc_parameter_check = 0x0100,
  rc_dealloc_normal = 0x0900,
  rc_cancelled = 0x2100,
  rc_invalid_verb = 0xFFFF,
  rc2_bad_tp_id = 0x01000000,
  rc2_bad_conv_id = 0x02000000,
  send_state = 0x02,
  data_complete = 0x0200,
};

enum class conversation { none, sending, ended };
conversation state = conversation::none;
std::vector<unsigned char> sent;

// The program's blocking hook (__stdcall, no arguments), and whether it cancelled the verb.
using blocking_hook = int(__stdcall*)();
blocking_hook hook = nullptr;
bool blocking = false;
bool cancelled = false;

void answer(unsigned char* block, std::uint32_t primary, std::uint32_t secondary) {
  set_record_u16(block, 4, primary);
  set_record_u32(block, 8, secondary);
}

bool own_tp(const unsigned char* block, std::size_t offset) {
  return std::memcmp(block + offset, tp_id, sizeof tp_id) == 0;
}

bool own_conversation(const unsigned char* block) {
  return own_tp(block, 12) && record_u32(block, 20) == conv_id && state == conversation::sending;
}

// The conversation verbs name the TP at 12 and the conversation at 20.
std::string conversation_fields(const unsigned char* block) {
  return hex_field("tp", block + 12, 8) + number_field("conv", record_u32(block, 20));
}

void tp_started(unsigned char* block, std::string& line) {
  line += " TP_STARTED" + hex_field("lu", block + 12, 8) + hex_field("tp_name", block + 28, 64);
  std::memcpy(block + 20, tp_id, sizeof tp_id);
  answer(block, rc_ok, 0);
}

void allocate(unsigned char* block, std::string& line) {
  line += " MC_ALLOCATE" + hex_field("tp", block + 12, 8) +
          number_field("sync", record_u8(block, 25)) +
          number_field("rtn_ctl", record_u8(block, 28)) + hex_field("plu", block + 40, 8) +
          hex_field("mode", block + 48, 8) + hex_field("tp_name", block + 56, 64) +
          number_field("security", record_u8(block, 120));
  if (!own_tp(block, 12)) return answer(block, rc_parameter_check, rc2_bad_tp_id);
  set_record_u32(block, 20, conv_id);
  state = conversation::sending;
  sent.clear();
  answer(block, rc_ok, 0);
}

void send_data(unsigned char* block, std::string& line) {
  const std::uint32_t length = record_u16(block, 26);
  const unsigned char* data = record_address(block, 28);
  line += " MC_SEND_DATA" + conversation_fields(block) + number_field("type", record_u8(block, 32));
  if (data == nullptr && length > 0) return answer(block, rc_parameter_check, 0);
  line += hex_field("data", data, length);
  if (!own_conversation(block)) return answer(block, rc_parameter_check, rc2_bad_conv_id);
  sent.insert(sent.end(), data, data + length);
  answer(block, rc_ok, 0);
}

void receive_and_wait(unsigned char* block, std::string& line) {
  const std::uint32_t max_length = record_u16(block, 30);
  unsigned char* buffer = record_address(block, 36);
  line += " MC_RECEIVE_AND_WAIT" + conversation_fields(block) +
          number_field("rtn_status", record_u8(block, 26)) + number_field("max_len", max_length);
  if (!own_conversation(block)) return answer(block, rc_parameter_check, rc2_bad_conv_id);
  if (buffer == nullptr && max_length > 0) return answer(block, rc_parameter_check, 0);
  // The receive blocks, as a host's would: the hook runs once, or every 20 ms for as long as
  // RECORDING_APPC_HOLD_MS says, until it cancels the verb.
  if (hook != nullptr) {
    const char* hold = std::getenv("RECORDING_APPC_HOLD_MS");
    const long hold_ms = hold != nullptr ? std::atol(hold) : 0;
    blocking = true;
    cancelled = false;
    hook();
    for (long held = 0; held < hold_ms && !cancelled; held += 20) {
      Sleep(20);
      hook();
    }
    blocking = false;
    line += number_field("hooked", 1);
    if (cancelled) return answer(block, rc_cancelled, 0);
  }
  std::size_t length = sent.size() < max_length ? sent.size() : max_length;
  for (std::size_t i = 0; i < length; ++i) buffer[i] = sent[sent.size() - 1 - i];
  set_record_u16(block, 24, data_complete);
  set_record_u16(block, 32, static_cast<std::uint32_t>(length));
  state = conversation::ended;
  answer(block, rc_dealloc_normal, 0);
}

void get_state(unsigned char* block, std::string& line) {
  line += " GET_STATE" + conversation_fields(block);
  if (!own_conversation(block)) return answer(block, rc_parameter_check, rc2_bad_conv_id);
  block[24] = send_state;
  answer(block, rc_ok, 0);
}

void deallocate(unsigned char* block, std::string& line) {
  line +=
      " MC_DEALLOCATE" + conversation_fields(block) + number_field("type", record_u8(block, 25));
  // The partner has ended it already: a local deallocation only frees it here.
  const bool known =
      own_tp(block, 12) && record_u32(block, 20) == conv_id && state != conversation::none;
  state = conversation::none;
  answer(block, known ? rc_ok : rc_parameter_check, known ? 0 : rc2_bad_conv_id);
}

void tp_ended(unsigned char* block, std::string& line) {
  line += " TP_ENDED" + hex_field("tp", block + 12, 8) + number_field("type", record_u8(block, 20));
  if (!own_tp(block, 12)) return answer(block, rc_parameter_check, rc2_bad_tp_id);
  answer(block, rc_ok, 0);
}

}  // namespace

extern "C" {

int __stdcall WinAPPCStartup(std::uint16_t version, void* information) {
  record_call("WinAPPCStartup" + number_field("version", version) +
              number_field("information", information != nullptr ? 1 : 0));
  return 0;
}

void __stdcall APPC(void* verb) {
  unsigned char* block = static_cast<unsigned char*>(verb);
  if (block == nullptr) return record_call("APPC null");
  const std::uint32_t opcode = record_u16(block, 0);
  std::string line = "APPC" + number_field("opext", record_u8(block, 2));
  switch (opcode) {
    case 0x0014:
      tp_started(block, line);
      break;
    case 0x0001:
      allocate(block, line);
      break;
    case 0x000F:
      send_data(block, line);
      break;
    case 0x000B:
      receive_and_wait(block, line);
      break;
    case 0x0009:
      get_state(block, line);
      break;
    case 0x0005:
      deallocate(block, line);
      break;
    case 0x0013:
      tp_ended(block, line);
      break;
    default:
      line += number_field("opcode", opcode);
      answer(block, rc_invalid_verb, 0);
      break;
  }
  record_call(line);
}

int __stdcall WinAPPCCleanup() {
  record_call("WinAPPCCleanup");
  return 1;
}

blocking_hook __stdcall WinAPPCSetBlockingHook(blocking_hook installed) {
  record_call("WinAPPCSetBlockingHook" + number_field("hook", installed != nullptr ? 1 : 0));
  if (installed == nullptr) return nullptr;
  blocking_hook previous = hook;
  hook = installed;
  return previous;
}

int __stdcall WinAPPCUnhookBlockingHook() {
  record_call("WinAPPCUnhookBlockingHook");
  hook = nullptr;
  return 1;
}

int __stdcall WinAPPCCancelBlockingCall() {
  record_call("WinAPPCCancelBlockingCall" + number_field("blocking", blocking ? 1 : 0));
  if (!blocking) return 1;
  cancelled = true;
  return 0;
}

}  // extern "C"
