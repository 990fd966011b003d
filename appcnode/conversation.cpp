// The state machine of one end of a conversation, and what passes between the two ends:
// buffered records, the indicators that follow them (turn, confirmation, deallocation) and
// failures.
#include <algorithm>

#include "appcnode/engine.h"
#include "appcnode/node_log.h"
#include "platform/winappc.h"

namespace {

bool is_confirm_state(std::uint8_t state) {
  return state == AP_CONFIRM_STATE || state == AP_CONFIRM_SEND_STATE ||
         state == AP_CONFIRM_DEALL_STATE;
}

}  // namespace

void node_engine::get_state(verb_call& call) {
  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.conv_state = call.end->state;
  complete(call.verb, reply);
}

bool node_engine::front_failure(const side& end, bool for_send_data) const {
  if (end.inbound.empty() || end.inbound.front().kind != item_kind::failure) return false;
  // A refused allocation shows on the first verb that reaches the partner; a send only fills
  // the local buffer.
  return !(for_send_data && end.inbound.front().allocation_failure);
}

void node_engine::report_front_failure(side& end, pending_verb& verb) {
  inbound_item failure = end.inbound.front();
  end_side(end.conv_id);
  complete(verb, verb_reply(failure.primary_rc, failure.secondary_rc));
}

void node_engine::send_data(verb_call& call) {
  side& end = *call.end;
  pending_verb& verb = call.verb;
  const wire_verb_request& request = verb.request;
  if (request.send_type > 1) {
    return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_SEND_DATA_INVALID_TYPE));
  }
  if (front_failure(end, true)) return report_front_failure(end, verb);
  if (end.state != AP_SEND_STATE) {
    return complete(verb, verb_reply(AP_STATE_CHECK, AP_SEND_DATA_NOT_SEND_STATE));
  }
  const std::size_t held = unreceived_bytes(end);
  if (held + request.data.size() > wire_conversation_byte_limit) {
    node_log("conv %u: send refused, the partner holds %zu bytes unreceived", end.conv_id, held);
    return complete(verb, verb_reply(AP_UNSUCCESSFUL, AP_NO_SECONDARY_RC));
  }
  buffer_send(end, request.data);
  if (request.send_type == 1) flush(end, std::nullopt);
  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.conv_state = end.state;
  complete(verb, reply);
}

std::size_t node_engine::unreceived_bytes(const side& end) {
  std::size_t held = end.send_bytes;
  if (const side* partner = find_side(end.partner)) {
    held += partner->inbound_bytes + partner->taken_bytes;
  }
  return held;
}

void node_engine::buffer_send(side& end, const std::vector<unsigned char>& data) {
  end.send_bytes += data.size();
  end.send_buffer.push_back(data);
}

void node_engine::receive_and_wait(verb_call& call) {
  side& end = *call.end;
  pending_verb& verb = call.verb;
  if (verb.request.rtn_status > 1) {
    return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_RETURN_STATUS_WITH_DATA));
  }
  if (end.state == AP_SEND_STATE) {
    if (front_failure(end, false)) return report_front_failure(end, verb);
    end.state = AP_RECEIVE_STATE;
    park(end, end.receive, std::move(verb));
    flush(end, item_kind::send);
  } else if (end.state == AP_RECEIVE_STATE) {
    park(end, end.receive, std::move(verb));
  } else {
    return complete(verb, verb_reply(AP_STATE_CHECK, AP_RCV_AND_WAIT_BAD_STATE));
  }
  try_receive(end);
}

void node_engine::confirm(verb_call& call) {
  side& end = *call.end;
  pending_verb& verb = call.verb;
  if (end.sync_level == AP_NONE) {
    return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_CONFIRM_ON_SYNC_LEVEL_NONE));
  }
  if (front_failure(end, false)) return report_front_failure(end, verb);
  if (end.state != AP_SEND_STATE) {
    return complete(verb, verb_reply(AP_STATE_CHECK, AP_CONFIRM_BAD_STATE));
  }
  park(end, end.confirm, std::move(verb));
  end.deallocate_after_confirm = false;
  flush(end, item_kind::confirm);
}

void node_engine::confirmed(verb_call& call) {
  side& end = *call.end;
  pending_verb& verb = call.verb;
  if (!is_confirm_state(end.state)) {
    return complete(verb, verb_reply(AP_STATE_CHECK, AP_CONFIRMED_BAD_STATE));
  }
  if (side* partner = find_side(end.partner); partner != nullptr && partner->confirm) {
    bool partner_ends = partner->deallocate_after_confirm;
    std::uint32_t partner_id = partner->conv_id;
    wire_verb_reply partner_reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
    if (!partner_ends) partner_reply.conv_state = partner->state;
    pending_verb waiting = unpark(*partner, partner->confirm);
    if (partner_ends) end_side(partner_id);
    complete(waiting, partner_reply);
  }
  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  if (end.state == AP_CONFIRM_DEALL_STATE) {
    end_side(end.conv_id);
    return complete(verb, reply);
  }
  end.state = end.state == AP_CONFIRM_STATE ? AP_RECEIVE_STATE : AP_SEND_STATE;
  if (end.state == AP_SEND_STATE) end.taken_bytes = 0;
  reply.conv_state = end.state;
  complete(verb, reply);
}

void node_engine::deallocate(verb_call& call) {
  side& end = *call.end;
  pending_verb& verb = call.verb;
  std::uint8_t type = verb.request.dealloc_type;
  if (type != AP_SYNC_LEVEL && type != AP_FLUSH && type != AP_ABEND) {
    return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_DEALLOC_BAD_TYPE));
  }
  if (front_failure(end, false)) return report_front_failure(end, verb);
  std::uint32_t conv_id = end.conv_id;
  if (type == AP_ABEND) {
    if (end.state == AP_SEND_STATE) flush(end, std::nullopt);
    fail_partner(end, AP_DEALLOC_ABEND_PROG);
    end_side(conv_id);
    return complete(verb, verb_reply(AP_OK, AP_NO_SECONDARY_RC));
  }
  bool confirmed_end = type == AP_SYNC_LEVEL && end.sync_level == AP_CONFIRM_SYNC_LEVEL;
  if (end.state != AP_SEND_STATE) {
    return complete(verb, verb_reply(AP_STATE_CHECK, confirmed_end ? AP_DEALLOC_CONFIRM_BAD_STATE
                                                                   : AP_DEALLOC_FLUSH_BAD_STATE));
  }
  if (confirmed_end) {
    park(end, end.confirm, std::move(verb));
    end.deallocate_after_confirm = true;
    return flush(end, item_kind::confirm_deallocate);
  }
  flush(end, item_kind::deallocate_normal);
  end_side(conv_id);
  complete(verb, verb_reply(AP_OK, AP_NO_SECONDARY_RC));
}

void node_engine::flush(side& end, std::optional<item_kind> indicator) {
  side* partner = find_side(end.partner);
  if (partner != nullptr) {
    for (std::vector<unsigned char>& record : end.send_buffer) {
      partner->inbound_bytes += record.size();
      inbound_item item;
      item.data = std::move(record);
      partner->inbound.push_back(std::move(item));
    }
    if (indicator) {
      inbound_item item;
      item.kind = *indicator;
      partner->inbound.push_back(std::move(item));
    }
  }
  end.send_buffer.clear();
  end.send_bytes = 0;
  if (partner != nullptr) try_receive(*partner);
}

void node_engine::fail_partner(side& end, std::uint16_t primary_rc) {
  side* partner = find_side(end.partner);
  end.partner = 0;
  if (partner == nullptr) return;
  partner->partner = 0;
  if (!partner->tp) {  // an attach nobody took yet: nobody to tell
    forget_attach(*partner);
    sides_.erase(partner->conv_id);
    return;
  }
  if (partner->confirm) {
    pending_verb waiting = unpark(*partner, partner->confirm);
    end_side(partner->conv_id);
    complete(waiting, verb_reply(primary_rc, AP_NO_SECONDARY_RC));
    return;
  }
  inbound_item failure;
  failure.kind = item_kind::failure;
  failure.primary_rc = primary_rc;
  partner->inbound.push_back(std::move(failure));
  try_receive(*partner);
}

void node_engine::try_receive(side& end) {
  if (!end.receive || end.inbound.empty()) return;
  pending_verb verb = unpark(end, end.receive);
  std::uint32_t conv_id = end.conv_id;
  inbound_item& front = end.inbound.front();
  if (front.kind == item_kind::failure) return report_front_failure(end, verb);

  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  bool with_data = false;
  std::optional<item_kind> indicator;
  if (front.kind == item_kind::record) {
    std::size_t remaining = front.data.size() - end.record_offset;
    std::size_t length = std::min<std::size_t>(remaining, verb.request.max_len);
    auto start = front.data.begin() + static_cast<long>(end.record_offset);
    reply.data.assign(start, start + static_cast<long>(length));
    if (length < remaining) {
      end.record_offset += length;
      reply.what_rcvd = AP_DATA_INCOMPLETE;
      reply.conv_state = end.state;
      return complete(verb, reply);
    }
    end.inbound_bytes -= front.data.size();
    if (end.played_by_node) end.taken_bytes += front.data.size();
    end.record_offset = 0;
    end.inbound.pop_front();
    reply.what_rcvd = AP_DATA_COMPLETE;
    with_data = true;
    if (verb.request.rtn_status == 1 && !end.inbound.empty() &&
        end.inbound.front().kind != item_kind::record &&
        end.inbound.front().kind != item_kind::failure) {
      indicator = end.inbound.front().kind;
      end.inbound.pop_front();
    }
  } else {
    indicator = front.kind;
    end.inbound.pop_front();
  }

  bool ended = false;
  if (indicator) {
    switch (*indicator) {
      case item_kind::send:
        reply.what_rcvd = with_data ? AP_DATA_COMPLETE_SEND : AP_SEND;
        end.state = AP_SEND_STATE;
        end.taken_bytes = 0;  // the host program answers what it took in
        break;
      case item_kind::confirm:
        reply.what_rcvd = with_data ? AP_DATA_COMPLETE_CONFIRM : AP_CONFIRM_WHAT_RECEIVED;
        end.state = AP_CONFIRM_STATE;
        break;
      case item_kind::confirm_send:
        reply.what_rcvd = with_data ? AP_DATA_COMPLETE_CONFIRM_SEND : AP_CONFIRM_SEND;
        end.state = AP_CONFIRM_SEND_STATE;
        break;
      case item_kind::confirm_deallocate:
        reply.what_rcvd = with_data ? AP_DATA_COMPLETE_CONFIRM_DEALL : AP_CONFIRM_DEALLOCATE;
        end.state = AP_CONFIRM_DEALL_STATE;
        break;
      default:  // deallocate_normal
        reply.primary_rc = AP_DEALLOC_NORMAL;
        reply.what_rcvd = with_data ? AP_DATA_COMPLETE : 0;
        end.state = AP_RESET_STATE;
        ended = true;
        break;
    }
  }
  reply.conv_state = end.state;
  complete(verb, reply);
  if (ended) end_side(conv_id);
}

void node_engine::end_side(std::uint32_t conv_id) {
  side* end = find_side(conv_id);
  if (end == nullptr) return;
  if (side* partner = find_side(end->partner)) {
    partner->partner = 0;
    forget_attach(*partner);  // an attach whose caller is gone is no one's to take
  }
  // A verb still parked here is dropped with its owner (owner_gone) or its TP (end_tp).
  if (end->receive) unpark(*end, end->receive);
  if (end->confirm) unpark(*end, end->confirm);
  forget_attach(*end);
  if (end->tp) {
    auto tp = tps_.find(*end->tp);
    if (tp != tps_.end()) {
      tp->second.conversations.erase(conv_id);
      auto held = owners_.find(tp->second.owner);
      if (held != owners_.end()) --held->second.conversations;
      if (tp->second.owner != host_owner) node_log("conv %u ended", conv_id);
    }
  }
  sides_.erase(conv_id);
}
