// Allocations and their routing: MC_ALLOCATE and MC_SEND_CONVERSATION open a conversation and
// find its partner (a program waiting in RECEIVE_ALLOCATE, a host TP, or a local TP name whose
// program has ATTACH_TIMEOUT to ask); RECEIVE_ALLOCATE takes an attach that waits or waits for
// one.
#include <chrono>
#include <set>

#include "appcnode/engine.h"
#include "appcnode/host_tp.h"
#include "appcnode/node_log.h"
#include "platform/winappc.h"

// A routing refusal does not fail this verb. It still replies AP_OK with the new conversation, and
// the refusal waits as a failure item on the caller's inbound queue for its next verb.
void node_engine::allocate(verb_call& call) {
  const wire_verb_request& request = call.verb.request;
  wire_verb_reply reply;
  if (!allocation_accepted(call.verb.owner, request, reply)) return complete(call.verb, reply);
  side& caller = open_conversation(*call.tp, request);
  reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.conv_id = caller.conv_id;
  reply.conv_state = caller.state;
  complete(call.verb, reply);
}

void node_engine::send_conversation(verb_call& call) {
  // The request is copied so that the sync level can be forced to AP_NONE. This send opens, sends
  // and ends in one step, with no confirmation possible.
  wire_verb_request plain = call.verb.request;
  plain.sync_level = AP_NONE;
  wire_verb_reply reply;
  if (!allocation_accepted(call.verb.owner, plain, reply)) return complete(call.verb, reply);
  side& caller = open_conversation(*call.tp, plain);
  std::uint32_t conv_id = caller.conv_id;
  // If routing left a failure at the front of the inbound queue, its codes become this verb's
  // reply. They are copied out before the side is ended.
  if (front_failure(caller, false)) {
    inbound_item refusal = caller.inbound.front();
    end_side(conv_id);
    return complete(call.verb, verb_reply(refusal.primary_rc, refusal.secondary_rc));
  }
  // The data is buffered and then flushed together with a normal deallocate, and the side ends at
  // once. The partner receives the data followed by the end.
  buffer_send(caller, plain.data);
  flush(caller, item_kind::deallocate_normal);
  end_side(conv_id);
  complete(call.verb, verb_reply(AP_OK, AP_NO_SECONDARY_RC));
}

void node_engine::receive_allocate(verb_call& call) {
  const engine_owner owner = call.verb.owner;
  const wire_verb_request& request = call.verb.request;
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  // Only a program of LOCAL_TPS serves a name: a host TP's name, or any other, is no local
  // program's to take.
  if (!node_config_has(config_.local_tps, name)) {
    node_log("RECEIVE_ALLOCATE of client %llu refused: \"%s\" is not a local TP (LOCAL_TPS)",
             static_cast<unsigned long long>(owner), name.c_str());
    return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_UNDEFINED_TP_NAME));
  }
  // The TP of the owner's previous RECEIVE_ALLOCATE is done once its conversations are.
  if (auto held = owners_.find(owner); held != owners_.end()) {
    // The loop walks a copy of the owner's TP set, so erase_tp may change the held set without
    // disturbing the iteration. Only a TP from RECEIVE_ALLOCATE with no conversations left is
    // erased.
    for (const tp_key& id : std::set(held->second.tps)) {
      const tp_record& tp = tps_.at(id);
      if (tp.from_receive_allocate && tp.conversations.empty()) erase_tp(id);
    }
  }
  // The limit is checked after that pruning, so an owner's finished RECEIVE_ALLOCATE TP does not
  // count against it.
  if (!tp_allowed(owner, "RECEIVE_ALLOCATE")) {
    return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_TOO_MANY_TPS));
  }
  // An attach that arrived before this verb, oldest first.
  if (auto waiting = attaches_.find(name); waiting != attaches_.end()) {
    // Attach queues map ticket to conversation id. Tickets only grow, so begin() is the oldest
    // waiting attach.
    side& end = sides_.at(waiting->second.begin()->second);
    tp_record& tp = new_tp(owner, config_.local_lus.front(), name, true, next_tp_id());
    bind(end, tp);
    wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
    reply.tp_id = tp.id;
    reply.conv_id = end.conv_id;
    reply.conv_state = end.state;
    return complete(call.verb, reply);
  }
  // With no attach waiting, the verb is parked under a fresh ticket and gets no reply yet. It is
  // recorded both under the owner (receiving) and under the TP name, and route removes it from
  // both when an allocation arrives.
  call.verb.ticket = next_ticket_++;
  owners_[owner].receiving.emplace(call.verb.ticket, name);
  allocate_waiters_[name].emplace(call.verb.ticket, std::move(call.verb));
}

bool node_engine::allocation_accepted(engine_owner owner, const wire_verb_request& request,
                                      wire_verb_reply& reply) {
  std::string partner = field_name(request.plu_alias.data(), request.plu_alias.size(), false);
  std::string mode = field_name(request.mode_name.data(), request.mode_name.size(), true);
  // The partner LU may be one of the configured partner LUs or one of the local LUs. The mode must
  // be configured, and only sync levels none and confirm are accepted.
  if (!node_config_has(config_.partner_lus, partner) &&
      !node_config_has(config_.local_lus, partner)) {
    node_log("allocation refused: partner LU \"%s\" is not configured", partner.c_str());
    reply = verb_reply(AP_PARAMETER_CHECK, AP_BAD_REMOTE_LU_ALIAS);
    return false;
  }
  if (!node_config_has(config_.modes, mode)) {
    node_log("allocation refused: mode \"%s\" is not configured", mode.c_str());
    reply = verb_reply(AP_PARAMETER_CHECK, AP_UNKNOWN_PARTNER_MODE);
    return false;
  }
  if (request.sync_level != AP_NONE && request.sync_level != AP_CONFIRM_SYNC_LEVEL) {
    reply = verb_reply(AP_PARAMETER_CHECK, AP_BAD_SYNC_LEVEL);
    return false;
  }
  // Only client owners count toward MAX_CONVERSATIONS_PER_CLIENT. The count is kept by bind. The
  // host owner has no such limit.
  if (owner != host_owner) {
    const std::size_t held = owners_[owner].conversations;
    if (held >= config_.max_conversations_per_client) {
      node_log(
          "allocation of client %llu refused: it holds %zu conversations "
          "(MAX_CONVERSATIONS_PER_CLIENT)",
          static_cast<unsigned long long>(owner), held);
      reply = verb_reply(AP_ALLOCATION_ERROR, AP_ALLOCATION_FAILURE_RETRY);
      return false;
    }
  }
  return true;
}

node_engine::side& node_engine::new_side(std::uint32_t conv_id, std::uint32_t partner,
                                         std::uint8_t state, std::uint8_t sync_level) {
  side& end = sides_[conv_id];
  end.conv_id = conv_id;
  end.partner = partner;
  end.state = state;
  end.sync_level = sync_level;
  return end;
}

void node_engine::bind(side& end, tp_record& tp) {
  forget_attach(end);
  end.tp = tp.id;
  // Resetting the timer destroys it, and asio then runs the pending wait with an error, so
  // attach_expired is not called for a side that has been bound.
  end.attach_timer.reset();
  tp.conversations.insert(end.conv_id);
  // This per-owner count is the one allocation_accepted compares with
  // MAX_CONVERSATIONS_PER_CLIENT.
  ++owners_[tp.owner].conversations;
}

void node_engine::forget_attach(side& end) {
  // A ticket of 0 means the side is not in any attach queue.
  if (end.attach_ticket == 0) return;
  auto queue = attaches_.find(end.tp_name);
  if (queue != attaches_.end()) {
    queue->second.erase(end.attach_ticket);
    // An empty queue is removed, so finding a name in attaches_ means an attach is waiting.
    if (queue->second.empty()) attaches_.erase(queue);
  }
  end.attach_ticket = 0;
}

void node_engine::refuse_allocation(side& caller, std::uint32_t secondary_rc) {
  inbound_item refusal;
  refusal.kind = item_kind::failure;
  refusal.primary_rc = AP_ALLOCATION_ERROR;
  refusal.secondary_rc = secondary_rc;
  refusal.allocation_failure = true;
  // Zeroing partner cuts the caller loose from any partner side. The queued failure is flagged as
  // an allocation failure for the verb that next reads it.
  caller.partner = 0;
  caller.inbound.push_back(std::move(refusal));
}

node_engine::side& node_engine::open_conversation(tp_record& tp, const wire_verb_request& request) {
  // The caller side starts in send state and is bound to its TP before routing, so route can link
  // a partner to it by conversation id.
  side& caller = new_side(fresh_conv_id(), 0, AP_SEND_STATE, request.sync_level);
  bind(caller, tp);
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  // route returns AP_NO_SECONDARY_RC when a partner was found or is awaited. Any other value is
  // the secondary code of the refusal. Only an unknown name is logged here, because route logs its
  // own exec-limit refusal.
  if (std::uint32_t refusal = route(caller, name); refusal != AP_NO_SECONDARY_RC) {
    if (refusal == AP_TP_NAME_NOT_RECOGNIZED) {
      node_log("conv %u: %s -> %s: no such TP", caller.conv_id, tp.name.c_str(), name.c_str());
    }
    refuse_allocation(caller, refusal);
  }
  return caller;
}

node_engine::side& node_engine::new_partner(side& caller, const std::string& tp_name) {
  // The partner starts in receive state with the caller's sync level, and both sides record each
  // other's conversation id.
  side& partner = new_side(fresh_conv_id(), caller.conv_id, AP_RECEIVE_STATE, caller.sync_level);
  caller.partner = partner.conv_id;
  partner.tp_name = tp_name;
  return partner;
}

std::uint32_t node_engine::route(side& caller, const std::string& tp_name) {
  // The order of preference is a program already waiting in RECEIVE_ALLOCATE, then a configured
  // host TP, then a local TP name that waits for an attach. A name in none of these is not
  // recognized.
  if (auto waiting = allocate_waiters_.find(tp_name); waiting != allocate_waiters_.end()) {
    // The oldest waiter (smallest ticket) is taken. Its queue is dropped once empty, and it is
    // removed from its owner's receiving list too.
    pending_verb waiter = std::move(waiting->second.begin()->second);
    waiting->second.erase(waiting->second.begin());
    if (waiting->second.empty()) allocate_waiters_.erase(waiting);
    if (auto held = owners_.find(waiter.owner); held != owners_.end()) {
      held->second.receiving.erase(waiter.ticket);
    }
    side& partner = new_partner(caller, tp_name);
    tp_record& tp = new_tp(waiter.owner, config_.local_lus.front(), tp_name, true, next_tp_id());
    bind(partner, tp);
    node_log("conv %u: allocated to %s, served by client %llu as conv %u", caller.conv_id,
             tp_name.c_str(), static_cast<unsigned long long>(waiter.owner), partner.conv_id);
    wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
    reply.tp_id = tp.id;
    reply.conv_id = partner.conv_id;
    reply.conv_state = partner.state;
    // The waiter's RECEIVE_ALLOCATE completes now with the new TP and the partner's conversation.
    // The caller's own verb is answered by its caller.
    complete(waiter, reply);
    return AP_NO_SECONDARY_RC;
  }
  if (const host_tp_config* host = node_config_host_tp(config_, tp_name)) {
    // Only exec host TPs have a limit on concurrent commands. The allocation is refused with a
    // retry code rather than queued.
    if (host->kind == host_tp_kind::exec &&
        hosts_->serving(host->name) >= config_.max_exec_children) {
      node_log(
          "conv %u: allocation to host TP %s refused: it runs %zu commands "
          "(MAX_EXEC_CHILDREN)",
          caller.conv_id, tp_name.c_str(), hosts_->serving(host->name));
      return AP_TRANS_PGM_NOT_AVAIL_RETRY;
    }
    side& partner = new_partner(caller, tp_name);
    // The host side belongs to host_owner, and the host TP is started on the partner's
    // conversation after binding.
    partner.played_by_node = true;
    tp_record& tp = new_tp(host_owner, config_.partner_lus.front(), tp_name, false, next_tp_id());
    bind(partner, tp);
    node_log("conv %u: allocated to host TP %s as conv %u", caller.conv_id, tp_name.c_str(),
             partner.conv_id);
    hosts_->start(tp.id, partner.conv_id, *host);
    return AP_NO_SECONDARY_RC;
  }
  if (node_config_has(config_.local_tps, tp_name)) {
    side& partner = new_partner(caller, tp_name);
    std::uint32_t conv_id = partner.conv_id;
    // The partner waits unbound in the name's attach queue for a RECEIVE_ALLOCATE, and the timer
    // gives up after ATTACH_TIMEOUT milliseconds.
    partner.attach_ticket = next_ticket_++;
    attaches_[tp_name].emplace(partner.attach_ticket, conv_id);
    partner.attach_timer = std::make_unique<asio::steady_timer>(
        io_, std::chrono::milliseconds(config_.attach_timeout_ms));
    // The handler captures the conversation id, not the side, and attach_expired looks the side up
    // again. The side may be gone or bound by the time the timer fires.
    partner.attach_timer->async_wait([this, conv_id](const asio::error_code& error) {
      if (!error) attach_expired(conv_id);
    });
    node_log("conv %u: allocated to %s, waiting for its RECEIVE_ALLOCATE", caller.conv_id,
             tp_name.c_str());
    return AP_NO_SECONDARY_RC;
  }
  return AP_TP_NAME_NOT_RECOGNIZED;
}

void node_engine::attach_expired(std::uint32_t conv_id) {
  entry_guard guard(*this);
  side* attach = find_side(conv_id);
  // A missing side, or one already bound to a TP, means the attach was taken or ended, so there is
  // nothing to expire.
  if (attach == nullptr || attach->tp) return;
  node_log("conv %u: nobody took the attach for %s", attach->partner, attach->tp_name.c_str());
  // The caller gets an allocation failure with a retry code. try_receive lets a verb already
  // waiting on the caller see it now.
  if (side* caller = find_side(attach->partner)) {
    refuse_allocation(*caller, AP_TRANS_PGM_NOT_AVAIL_RETRY);
    try_receive(*caller);
  }
  // The attach leaves its queue before its side is erased, so receive_allocate never finds a
  // ticket whose side is gone.
  forget_attach(*attach);
  sides_.erase(conv_id);
}
