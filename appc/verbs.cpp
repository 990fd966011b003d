/*
 * Issues APPC verbs one at a time through a single shared verb control block. Each verb function
 * clears the block, sets the header and its record, runs APPC through appc_execute, copies results
 * out and returns the primary return code. The block is left as the verb returned it, and the
 * trace reads it from there. The blocking hook set by appc_startup runs while a verb waits and
 * cancels it once a stop is requested or the deadline from appc_set_deadline passes.
 */
#include "appc/verbs.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "appc/charset.h"
#include "appc/log.h"
#include "platform/run_flag.h"

namespace {

// The only block: every verb overwrites it, so results must be copied before the next verb runs.
vcb_block vcb;

// What the blocking hook decides by: the deadline of the verbs (none: max), and what the hook
// did to the verb in progress.
using clock_type = std::chrono::steady_clock;
// With max, now() never reaches the deadline, so only a stop request cancels a verb.
clock_type::time_point verb_deadline = clock_type::time_point::max();
bool cancel_asked = false;
bool timed_out = false;

// Runs while a verb blocks. A process that never installed its run flag is not cancelled by
// it; one whose stop came before the verb was issued is cancelled at the hook's first call.
int WINAPPC_CALL cancel_when_due() {
  // Once this verb has been cancelled, later hook calls do nothing; appc_execute clears the flag
  // before each verb.
  if (cancel_asked) return 0;
  const bool stop_requested = run_flag_stop_requested();
  const bool past_deadline = clock_type::now() >= verb_deadline;
  if (!stop_requested && !past_deadline) return 0;
  cancel_asked = true;
  // When a stop is requested and the deadline has also passed, timed_out stays false, so the
  // caller sees a cancel rather than a timeout.
  timed_out = past_deadline && !stop_requested;
  WinAPPCCancelBlockingCall();
  return 0;
}

// Values the layer always sets explicitly after the clear.
constexpr std::uint8_t return_control_default = 0;
constexpr std::uint8_t no_conversation_security = 0;
constexpr std::uint8_t send_type_default = 0;
constexpr std::uint8_t tp_end_type_default = 0;
constexpr std::uint8_t return_status_with_data = 1;

// A name field built for one verb. The block only carries a copy, so the field is released
// when the verb is done instead of growing the heap by up to three blocks per request.
struct free_block {
  // Frees each name field with std::free when its owner goes out of scope.
  void operator()(char* block) const { std::free(block); }
};
using name_field = std::unique_ptr<char, free_block>;

// The LU alias is built by ascii_field; the mode and TP names by ebcdic_field. Each is built at
// the width of the block field it fills.
name_field lu_alias_field(const char* lu_alias) {
  return name_field(ascii_field(lu_alias, lu_alias_width));
}
name_field mode_name_field(const char* mode_name) {
  return name_field(ebcdic_field(mode_name, mode_name_width));
}
name_field tp_name_field(const char* tp_name) {
  return name_field(ebcdic_field(tp_name, tp_name_width));
}

template <std::size_t width>
void put_field(char (&target)[width], const name_field& field) {
  // Copies exactly the target's width, so the field must have been built at that width.
  std::memcpy(target, field.get(), width);
}

// Clears the whole block and sets the header of the verb about to be issued.
void begin_verb(std::uint16_t opcode, std::uint8_t opext) {
  // The full clear makes any field this verb does not set read as zero, including results left by
  // the previous verb.
  std::memset(&vcb, 0, sizeof vcb);
  vcb.header.opcode = opcode;
  vcb.header.opext = opext;
}

void begin_mc_verb(std::uint16_t opcode) { begin_verb(opcode, AP_MAPPED_CONVERSATION); }

// Every conversation verb carries the TP identifier at 12 and the conversation at 20.
template <typename Record>
void put_conversation(Record& record, std::uint32_t conv_id, const unsigned char* tp_id) {
  std::memcpy(record.tp_id, tp_id, tp_id_width);
  record.conv_id = conv_id;
}

// Only the primary code is returned; every other result stays in the block for the caller to copy.
std::uint16_t execute_verb() {
  appc_execute();
  return vcb.header.primary_rc;
}

// A new TP identifier block for the caller: the verb's identifier on success, zeros otherwise.
unsigned char* new_tp_id(std::uint16_t primary_rc, const unsigned char (&verb_tp_id)[tp_id_width]) {
  // The caller owns this block and releases it with std::free, as the tests do.
  auto* tp_id = reinterpret_cast<unsigned char*>(alloc_zeros(tp_id_width));
  if (primary_rc == AP_OK) std::memcpy(tp_id, verb_tp_id, tp_id_width);
  return tp_id;
}

}  // namespace

vcb_block& appc_vcb() { return vcb; }

void appc_startup() {
  winappc_info info{};
  WinAPPCStartup(winappc_version_requested, &info);
  // The hook stays in place for every verb until appc_cleanup.
  WinAPPCSetBlockingHook(cancel_when_due);
}

void appc_cleanup() {
  // Removes the hook before cleanup, the reverse of the order in appc_startup.
  WinAPPCUnhookBlockingHook();
  WinAPPCCleanup();
}

void appc_execute() {
  // Both flags are reset so that an earlier verb's cancel or timeout is not reported for this one.
  cancel_asked = false;
  timed_out = false;
  APPC(&vcb);
}

// The deadline applies to every later verb until it is cleared.
void appc_set_deadline(std::chrono::steady_clock::time_point deadline) { verb_deadline = deadline; }

void appc_clear_deadline() { verb_deadline = clock_type::time_point::max(); }

// AP_CANCELLED is also required, so a verb that finished with another code after the hook fired
// does not count as timed out.
bool appc_verb_timed_out() { return timed_out && vcb.header.primary_rc == AP_CANCELLED; }

std::uint16_t appc_tp_started(unsigned char** tp_id, const char* lu_alias, const char* tp_name) {
  // The fields are built before the clear and freed on return; the block keeps its own copies.
  const name_field lu = lu_alias_field(lu_alias);
  const name_field tp = tp_name_field(tp_name);
  begin_verb(AP_TP_STARTED, 0);
  put_field(vcb.tpstarted.lu_alias, lu);
  put_field(vcb.tpstarted.tp_name, tp);
  // A fresh identifier block is returned even on failure, zero-filled, and the caller must still
  // free it.
  const std::uint16_t rc = execute_verb();
  *tp_id = new_tp_id(rc, vcb.tpstarted.tp_id);
  return rc;
}

std::uint16_t appc_mc_allocate(std::uint32_t* conv_id, const unsigned char* tp_id,
                               const char* partner_lu_alias, const char* partner_tp_name,
                               const char* mode_name, std::uint8_t sync_level) {
  const name_field lu = lu_alias_field(partner_lu_alias);
  const name_field mode = mode_name_field(mode_name);
  const name_field tp = tp_name_field(partner_tp_name);
  begin_mc_verb(AP_M_ALLOCATE);
  // Allocate takes only the TP identifier, since no conversation exists yet.
  std::memcpy(vcb.allocate.tp_id, tp_id, tp_id_width);
  vcb.allocate.sync_level = sync_level;
  vcb.allocate.rtn_ctl = return_control_default;
  put_field(vcb.allocate.plu_alias, lu);
  put_field(vcb.allocate.mode_name, mode);
  put_field(vcb.allocate.tp_name, tp);
  vcb.allocate.security = no_conversation_security;
  const std::uint16_t rc = execute_verb();
  // On failure conv_id keeps whatever value the caller gave it.
  if (rc == AP_OK) *conv_id = vcb.allocate.conv_id;
  return rc;
}

// The same allocate, issued at confirm sync level.
std::uint16_t appc_mc_allocate_confirm(std::uint32_t* conv_id, const unsigned char* tp_id,
                                       const char* partner_lu_alias, const char* partner_tp_name,
                                       const char* mode_name) {
  return appc_mc_allocate(conv_id, tp_id, partner_lu_alias, partner_tp_name, mode_name,
                          AP_CONFIRM_SYNC_LEVEL);
}

std::uint16_t appc_mc_deallocate(std::uint32_t conv_id, const unsigned char* tp_id,
                                 std::uint8_t dealloc_type) {
  begin_mc_verb(AP_M_DEALLOCATE);
  put_conversation(vcb.deallocate, conv_id, tp_id);
  // One of AP_FLUSH, AP_ABEND or AP_SYNC_LEVEL, chosen by the three wrappers below.
  vcb.deallocate.dealloc_type = dealloc_type;
  return execute_verb();
}

std::uint16_t appc_mc_deallocate_flush(std::uint32_t conv_id, const unsigned char* tp_id) {
  return appc_mc_deallocate(conv_id, tp_id, AP_FLUSH);
}

std::uint16_t appc_mc_deallocate_abend(std::uint32_t conv_id, const unsigned char* tp_id) {
  return appc_mc_deallocate(conv_id, tp_id, AP_ABEND);
}

std::uint16_t appc_mc_deallocate_sync(std::uint32_t conv_id, const unsigned char* tp_id) {
  return appc_mc_deallocate(conv_id, tp_id, AP_SYNC_LEVEL);
}

std::uint16_t appc_mc_send_data(std::uint32_t conv_id, const unsigned char* tp_id,
                                unsigned char* data, std::uint16_t length) {
  begin_mc_verb(AP_M_SEND_DATA);
  put_conversation(vcb.snddata, conv_id, tp_id);
  vcb.snddata.dlen = length;
  vcb.snddata.dptr = data;
  vcb.snddata.type = send_type_default;
  // Logged before the verb runs, so this line precedes any trace of the verb.
  log_write("vcb.snddata.dlen = %u \n", static_cast<unsigned>(vcb.snddata.dlen));
  return execute_verb();
}

std::uint16_t appc_mc_send_conversation(const unsigned char* tp_id, const char* partner_lu_alias,
                                        const char* partner_tp_name, const char* mode_name,
                                        unsigned char* data, std::uint16_t length) {
  const name_field lu = lu_alias_field(partner_lu_alias);
  const name_field mode = mode_name_field(mode_name);
  const name_field tp = tp_name_field(partner_tp_name);
  begin_mc_verb(AP_M_SEND_CONVERSATION);
  // As with allocate, the identifier is copied directly because no conversation exists yet.
  std::memcpy(vcb.sendconv.tp_id, tp_id, tp_id_width);
  vcb.sendconv.rtn_ctl = return_control_default;
  put_field(vcb.sendconv.plu_alias, lu);
  put_field(vcb.sendconv.mode_name, mode);
  put_field(vcb.sendconv.tp_name, tp);
  vcb.sendconv.security = no_conversation_security;
  vcb.sendconv.dlen = length;
  vcb.sendconv.dptr = data;
  return execute_verb();
}

std::uint16_t appc_mc_confirm(std::uint32_t conv_id, const unsigned char* tp_id) {
  begin_mc_verb(AP_M_CONFIRM);
  put_conversation(vcb.confirm, conv_id, tp_id);
  return execute_verb();
}

std::uint16_t appc_mc_confirmed(std::uint32_t conv_id, const unsigned char* tp_id) {
  begin_mc_verb(AP_M_CONFIRMED);
  // Confirmed fills the same confirm record that appc_mc_confirm uses.
  put_conversation(vcb.confirm, conv_id, tp_id);
  return execute_verb();
}

std::uint16_t appc_get_state(std::uint32_t conv_id, const unsigned char* tp_id,
                             std::uint8_t* state) {
  begin_verb(AP_GET_STATE, 0);
  put_conversation(vcb.getstate, conv_id, tp_id);
  const std::uint16_t rc = execute_verb();
  // On failure state is left unchanged.
  if (rc == AP_OK) *state = vcb.getstate.conv_state;
  return rc;
}

std::uint16_t appc_receive_allocate(std::uint32_t* conv_id, unsigned char** tp_id,
                                    const char* local_tp_name) {
  const name_field tp = tp_name_field(local_tp_name);
  begin_verb(AP_RECEIVE_ALLOCATE, 0);
  put_field(vcb.rcvalloc.tp_name, tp);
  // Unlike allocate, conv_id is set to 0 on failure, and tp_id always receives a new block.
  const std::uint16_t rc = execute_verb();
  *conv_id = rc == AP_OK ? vcb.rcvalloc.conv_id : 0;
  *tp_id = new_tp_id(rc, vcb.rcvalloc.tp_id);
  return rc;
}

std::uint16_t appc_mc_receive_and_wait(std::uint32_t conv_id, const unsigned char* tp_id,
                                       std::uint16_t max_length, unsigned char* buffer,
                                       std::uint16_t* received_length,
                                       std::uint16_t* what_received) {
  begin_mc_verb(AP_M_RECEIVE_AND_WAIT);
  put_conversation(vcb.rcvwait, conv_id, tp_id);
  vcb.rcvwait.rtn_status = return_status_with_data;
  // Bounds what the verb may write into buffer; the trace also reads no more than this.
  vcb.rcvwait.max_len = max_length;
  vcb.rcvwait.dptr = buffer;
  // Both outputs are copied whatever the code, so data comes back even with a code such as
  // AP_DEALLOC_NORMAL.
  const std::uint16_t rc = execute_verb();
  *received_length = vcb.rcvwait.dlen;
  *what_received = vcb.rcvwait.what_rcvd;
  return rc;
}

std::uint16_t appc_tp_ended(const unsigned char* tp_id) {
  begin_verb(AP_TP_ENDED, 0);
  std::memcpy(vcb.tpended.tp_id, tp_id, tp_id_width);
  // Set explicitly after the clear, like the other defaults above.
  vcb.tpended.type = tp_end_type_default;
  return execute_verb();
}
