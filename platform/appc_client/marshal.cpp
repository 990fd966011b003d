/*
 * Copies an APPC verb record's inputs into a wire request, and a wire reply's results back into
 * the record. marshal_request switches on the record's opcode and copies only the union member
 * that opcode uses; when it refuses a record, it sets the record's return codes itself.
 * marshal_reply always writes the reply's codes first and then fills outputs according to the
 * record's own opcode, not anything in the reply. Neither function keeps state between calls.
 */
#include "platform/appc_client/marshal.h"

#include <algorithm>
#include <cstring>

namespace {

template <std::size_t N>
void copy_field(std::array<char, N>& to, const char (&from)[N]) {
  // Copies all N bytes as they stand, padding included; no terminator is looked for.
  std::memcpy(to.data(), from, N);
}

}  // namespace

bool marshal_request(vcb_block& verb, wire_verb_request& request) {
  // Set before the switch, so even a refused request carries the opcode and opext.
  request.opcode = verb.header.opcode;
  request.opext = verb.header.opext;
  switch (verb.header.opcode) {
    case AP_TP_STARTED:
      copy_field(request.lu_alias, verb.tpstarted.lu_alias);
      copy_field(request.tp_name, verb.tpstarted.tp_name);
      return true;
    case AP_M_ALLOCATE:
      std::memcpy(request.tp_id.data(), verb.allocate.tp_id, tp_id_width);
      request.sync_level = verb.allocate.sync_level;
      request.rtn_ctl = verb.allocate.rtn_ctl;
      copy_field(request.plu_alias, verb.allocate.plu_alias);
      copy_field(request.mode_name, verb.allocate.mode_name);
      copy_field(request.tp_name, verb.allocate.tp_name);
      request.security = verb.allocate.security;
      return true;
    case AP_M_DEALLOCATE:
      std::memcpy(request.tp_id.data(), verb.deallocate.tp_id, tp_id_width);
      request.conv_id = verb.deallocate.conv_id;
      request.dealloc_type = verb.deallocate.dealloc_type;
      return true;
    case AP_M_SEND_DATA:
      std::memcpy(request.tp_id.data(), verb.snddata.tp_id, tp_id_width);
      request.conv_id = verb.snddata.conv_id;
      request.send_type = verb.snddata.type;
      // A zero length with a null address is accepted and sends no data, but a non-zero length
      // needs an address. The break leads to the parameter-check codes below, leaving the fields
      // already copied in the request.
      if (verb.snddata.dlen > 0 && verb.snddata.dptr == nullptr) break;
      request.data.assign(verb.snddata.dptr, verb.snddata.dptr + verb.snddata.dlen);
      return true;
    case AP_M_SEND_CONVERSATION:
      std::memcpy(request.tp_id.data(), verb.sendconv.tp_id, tp_id_width);
      request.rtn_ctl = verb.sendconv.rtn_ctl;
      copy_field(request.plu_alias, verb.sendconv.plu_alias);
      copy_field(request.mode_name, verb.sendconv.mode_name);
      copy_field(request.tp_name, verb.sendconv.tp_name);
      request.security = verb.sendconv.security;
      if (verb.sendconv.dlen > 0 && verb.sendconv.dptr == nullptr) break;
      request.data.assign(verb.sendconv.dptr, verb.sendconv.dptr + verb.sendconv.dlen);
      return true;
    case AP_M_CONFIRM:
    // Both verbs read the confirm member of the record.
    case AP_M_CONFIRMED:
      std::memcpy(request.tp_id.data(), verb.confirm.tp_id, tp_id_width);
      request.conv_id = verb.confirm.conv_id;
      return true;
    case AP_GET_STATE:
      std::memcpy(request.tp_id.data(), verb.getstate.tp_id, tp_id_width);
      request.conv_id = verb.getstate.conv_id;
      return true;
    case AP_RECEIVE_ALLOCATE:
      copy_field(request.tp_name, verb.rcvalloc.tp_name);
      return true;
    case AP_M_RECEIVE_AND_WAIT:
      std::memcpy(request.tp_id.data(), verb.rcvwait.tp_id, tp_id_width);
      request.conv_id = verb.rcvwait.conv_id;
      request.rtn_status = verb.rcvwait.rtn_status;
      // Only the limit travels to the node; the buffer stays with the caller, and marshal_reply
      // fills it.
      request.max_len = verb.rcvwait.max_len;
      if (verb.rcvwait.max_len > 0 && verb.rcvwait.dptr == nullptr) break;
      return true;
    case AP_TP_ENDED:
      std::memcpy(request.tp_id.data(), verb.tpended.tp_id, tp_id_width);
      request.end_type = verb.tpended.type;
      return true;
    default:
      // Unknown opcodes return here without touching the request's other fields.
      marshal_codes(verb, AP_INVALID_VERB, AP_NO_SECONDARY_RC);
      return false;
  }
  // Reached only through the break statements in the send and receive cases.
  marshal_codes(verb, AP_PARAMETER_CHECK, AP_INVALID_DATA_SEGMENT);
  return false;
}

void marshal_reply(vcb_block& verb, const wire_verb_reply& reply) {
  // The codes are written first for every opcode, including the ones that have no outputs.
  marshal_codes(verb, reply.primary_rc, reply.secondary_rc);
  bool ok = reply.primary_rc == AP_OK;
  switch (verb.header.opcode) {
    case AP_TP_STARTED:
      // The tp_id is copied whatever the primary code, unlike the outputs checked with ok below.
      std::memcpy(verb.tpstarted.tp_id, reply.tp_id.data(), tp_id_width);
      break;
    case AP_M_ALLOCATE:
      if (ok) verb.allocate.conv_id = reply.conv_id;
      break;
    case AP_GET_STATE:
      if (ok) verb.getstate.conv_state = reply.conv_state;
      break;
    case AP_RECEIVE_ALLOCATE:
      if (ok) {
        std::memcpy(verb.rcvalloc.tp_id, reply.tp_id.data(), tp_id_width);
        verb.rcvalloc.conv_id = reply.conv_id;
      }
      break;
    case AP_M_RECEIVE_AND_WAIT: {
      // Clamped to the caller's buffer: 6 bytes received with max_len 4 gives 4 bytes copied and
      // dlen 4, and the other bytes are dropped.
      std::size_t length = std::min<std::size_t>(reply.data.size(), verb.rcvwait.max_len);
      // Skipped for zero, so a null dptr with max_len 0 is never written.
      if (length > 0) std::memcpy(verb.rcvwait.dptr, reply.data.data(), length);
      verb.rcvwait.dlen = static_cast<std::uint16_t>(length);
      // what_rcvd and the data are set without checking ok.
      verb.rcvwait.what_rcvd = reply.what_rcvd;
      break;
    }
    default:
      break;
  }
}

void marshal_codes(vcb_block& verb, std::uint16_t primary_rc, std::uint32_t secondary_rc) {
  verb.header.primary_rc = primary_rc;
  verb.header.secondary_rc = secondary_rc;
}
