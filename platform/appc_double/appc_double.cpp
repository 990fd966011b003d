/*
 * Imitates the WinAPPC entry points for tests, keeping its state in file-scope variables that
 * appc_double_reset restores between tests. APPC records the verb block, takes the next queued
 * reply or a default one, lets block run the installed hook to act out a waiting verb, then
 * write_outputs copies the reply into the caller's block by opcode. A hook installed through
 * WinAPPCSetBlockingHook may call WinAPPCCancelBlockingCall, which has effect only while block is
 * looping.
 */
#include "platform/appc_double/appc_double.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

namespace {

std::vector<appc_verb_call> verbs;
std::deque<appc_reply> replies;
std::vector<std::uint16_t> startup_versions;
// Starts true and turns false once any WinAPPCStartup passes a null information record; it stays
// false until reset.
bool startup_info_given = true;
int cleanups = 0;
winappc_blocking_hook hook = nullptr;
std::vector<int> hook_calls;
// Set only while block loops, so a cancel outside a verb is refused; cancelled is checked after
// each hook call.
bool blocking = false;
bool cancelled = false;

// Blocks as the reply says: calls the hook until it cancels the verb or the calls run out.
void block(appc_reply& reply) {
  blocking = true;
  cancelled = false;
  int calls = 0;
  while (calls < reply.hook_calls && !cancelled) {
    std::this_thread::sleep_for(reply.hook_interval);
    if (hook != nullptr) hook();
    ++calls;
  }
  blocking = false;
  hook_calls.push_back(calls);
  // Example: hook_calls 3 and a hook that cancels on its second call stop the loop at calls 2 and
  // record 2. The verb then gets AP_CANCELLED with every other output zero.
  if (cancelled) reply = appc_reply{.primary_rc = AP_CANCELLED};
}

void write_outputs(vcb_block& block, const appc_reply& reply) {
  block.header.primary_rc = reply.primary_rc;
  block.header.secondary_rc = reply.secondary_rc;
  switch (block.header.opcode) {
    case AP_TP_STARTED:
      std::memcpy(block.tpstarted.tp_id, reply.tp_id.data(), tp_id_width);
      break;
    case AP_M_ALLOCATE:
      block.allocate.conv_id = reply.conv_id;
      break;
    case AP_GET_STATE:
      block.getstate.conv_state = reply.conv_state;
      break;
    case AP_RECEIVE_ALLOCATE:
      std::memcpy(block.rcvalloc.tp_id, reply.tp_id.data(), tp_id_width);
      block.rcvalloc.conv_id = reply.conv_id;
      break;
    case AP_M_RECEIVE_AND_WAIT: {
      const std::size_t room = block.rcvwait.max_len;
      unsigned char* buffer = block.rcvwait.dptr;
      const std::size_t written = std::min(room, reply.data.size());
      if (buffer != nullptr && written != 0) std::memcpy(buffer, reply.data.data(), written);
      block.rcvwait.what_rcvd = reply.what_received;
      // dlen is the full reply length even when less fits: 10 bytes of data and max_len 4 copy 4
      // bytes and report 10.
      block.rcvwait.dlen = static_cast<std::uint16_t>(reply.data.size());
      break;
    }
    default:
      break;
  }
}

}  // namespace

void appc_double_reset() {
  verbs.clear();
  replies.clear();
  startup_versions.clear();
  startup_info_given = true;
  cleanups = 0;
  hook = nullptr;
  hook_calls.clear();
}

void appc_double_queue_reply(const appc_reply& reply) { replies.push_back(reply); }

const std::vector<appc_verb_call>& appc_double_verbs() { return verbs; }
const std::vector<std::uint16_t>& appc_double_startup_versions() { return startup_versions; }
bool appc_double_startup_info_given() { return startup_info_given; }
int appc_double_cleanups() { return cleanups; }
winappc_blocking_hook appc_double_hook() { return hook; }
const std::vector<int>& appc_double_hook_calls() { return hook_calls; }

extern "C" {

int WINAPPC_CALL WinAPPCStartup(std::uint16_t version, winappc_info* info) {
  startup_versions.push_back(version);
  startup_info_given = startup_info_given && info != nullptr;
  return 0;
}

void WINAPPC_CALL APPC(vcb_block* verb) {
  // The copy is taken before any output is written, so it shows the verb's inputs.
  verbs.push_back({verb, *verb});
  appc_reply reply;
  if (!replies.empty()) {
    reply = replies.front();
    replies.pop_front();
  }
  block(reply);
  write_outputs(*verb, reply);
}

int WINAPPC_CALL WinAPPCCleanup() {
  ++cleanups;
  return 1;
}

winappc_blocking_hook WINAPPC_CALL WinAPPCSetBlockingHook(winappc_blocking_hook installed) {
  // A null hook is ignored and leaves the installed one in place; only WinAPPCUnhookBlockingHook
  // removes it.
  if (installed == nullptr) return nullptr;
  winappc_blocking_hook previous = hook;
  hook = installed;
  return previous;
}

int WINAPPC_CALL WinAPPCUnhookBlockingHook() {
  hook = nullptr;
  return 1;
}

int WINAPPC_CALL WinAPPCCancelBlockingCall() {
  if (!blocking) return 1;
  cancelled = true;
  return 0;
}

}  // extern "C"
