// Allocations and their routing: MC_ALLOCATE and MC_SEND_CONVERSATION open a conversation and
// find its partner (a program waiting in RECEIVE_ALLOCATE, a host TP, or a local TP name whose
// program has ATTACH_TIMEOUT to ask); RECEIVE_ALLOCATE takes an attach that waits or waits for
// one.
#include <chrono>

#include "appcnode/engine.h"
#include "appcnode/host_tp.h"
#include "appcnode/node_log.h"
#include "platform/winappc.h"

void node_engine::allocate(tp_record& tp, const wire_verb_request& request, verb_completion& done) {
  wire_verb_reply reply;
  if (!allocation_accepted(request, reply)) return done(reply);
  side& caller = open_conversation(tp, request, fresh_conv_id());
  reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.conv_id = caller.conv_id;
  reply.conv_state = caller.state;
  done(reply);
}

void node_engine::send_conversation(tp_record& tp, const wire_verb_request& request,
                                    verb_completion& done) {
  wire_verb_request plain = request;
  plain.sync_level = AP_NONE;
  wire_verb_reply reply;
  if (!allocation_accepted(plain, reply)) return done(reply);
  side& caller = open_conversation(tp, plain, fresh_conv_id());
  std::uint32_t conv_id = caller.conv_id;
  if (front_failure(caller, false)) {
    inbound_item refusal = caller.inbound.front();
    end_side(conv_id);
    return done(verb_reply(refusal.primary_rc, refusal.secondary_rc));
  }
  caller.send_bytes += request.data.size();
  caller.send_buffer.push_back(request.data);
  flush(caller, item_kind::deallocate_normal);
  end_side(conv_id);
  done(verb_reply(AP_OK, AP_NO_SECONDARY_RC));
}

void node_engine::receive_allocate(engine_owner owner, const wire_verb_request& request,
                                   verb_completion& done) {
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  if (name.empty()) return done(verb_reply(AP_PARAMETER_CHECK, AP_UNDEFINED_TP_NAME));
  // The TP of the owner's previous RECEIVE_ALLOCATE is done once its conversations are.
  for (auto it = tps_.begin(); it != tps_.end();) {
    if (it->second.owner == owner && it->second.from_receive_allocate &&
        it->second.conversations.empty()) {
      it = tps_.erase(it);
    } else {
      ++it;
    }
  }
  // An attach that arrived before this verb, oldest first.
  for (auto& [conv_id, end] : sides_) {
    if (!end.tp && end.tp_name == name && end.partner != 0) {
      tp_record& tp = new_tp(owner, config_.local_lus.front(), name, true, next_tp_id());
      bind(end, tp);
      wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
      reply.tp_id = tp.id;
      reply.conv_id = conv_id;
      reply.conv_state = end.state;
      return done(reply);
    }
  }
  allocate_waiters_[name].push_back(pending_verb{owner, request, std::move(done)});
}

bool node_engine::allocation_accepted(const wire_verb_request& request,
                                      wire_verb_reply& reply) const {
  std::string partner = field_name(request.plu_alias.data(), request.plu_alias.size(), false);
  std::string mode = field_name(request.mode_name.data(), request.mode_name.size(), true);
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
  end.tp = tp.id;
  end.attach_timer.reset();
  tp.conversations.push_back(end.conv_id);
}

node_engine::side& node_engine::open_conversation(tp_record& tp, const wire_verb_request& request,
                                                  std::uint32_t conv_id) {
  side& caller = new_side(conv_id, 0, AP_SEND_STATE, request.sync_level);
  bind(caller, tp);
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  if (!route(caller, name)) {
    node_log("conv %u: %s -> %s: no such TP", caller.conv_id, tp.name.c_str(), name.c_str());
    inbound_item refusal;
    refusal.kind = item_kind::failure;
    refusal.primary_rc = AP_ALLOCATION_ERROR;
    refusal.secondary_rc = AP_TP_NAME_NOT_RECOGNIZED;
    refusal.allocation_failure = true;
    caller.inbound.push_back(std::move(refusal));
  }
  return caller;
}

bool node_engine::route(side& caller, const std::string& tp_name) {
  auto waiting = allocate_waiters_.find(tp_name);
  if (waiting != allocate_waiters_.end() && !waiting->second.empty()) {
    pending_verb waiter = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty()) allocate_waiters_.erase(waiting);
    side& partner = new_side(fresh_conv_id(), caller.conv_id, AP_RECEIVE_STATE, caller.sync_level);
    caller.partner = partner.conv_id;
    partner.tp_name = tp_name;
    tp_record& tp = new_tp(waiter.owner, config_.local_lus.front(), tp_name, true, next_tp_id());
    bind(partner, tp);
    node_log("conv %u: allocated to %s, served by client %llu as conv %u", caller.conv_id,
             tp_name.c_str(), static_cast<unsigned long long>(waiter.owner), partner.conv_id);
    wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
    reply.tp_id = tp.id;
    reply.conv_id = partner.conv_id;
    reply.conv_state = partner.state;
    complete(waiter, reply);
    return true;
  }
  if (const host_tp_config* host = node_config_host_tp(config_, tp_name)) {
    side& partner = new_side(fresh_conv_id(), caller.conv_id, AP_RECEIVE_STATE, caller.sync_level);
    caller.partner = partner.conv_id;
    partner.tp_name = tp_name;
    tp_record& tp = new_tp(host_owner, config_.partner_lus.front(), tp_name, false, next_tp_id());
    bind(partner, tp);
    node_log("conv %u: allocated to host TP %s as conv %u", caller.conv_id, tp_name.c_str(),
             partner.conv_id);
    hosts_->start(tp.id, partner.conv_id, *host);
    return true;
  }
  if (node_config_has(config_.local_tps, tp_name)) {
    side& partner = new_side(fresh_conv_id(), caller.conv_id, AP_RECEIVE_STATE, caller.sync_level);
    caller.partner = partner.conv_id;
    partner.tp_name = tp_name;
    std::uint32_t conv_id = partner.conv_id;
    partner.attach_timer = std::make_unique<asio::steady_timer>(
        io_, std::chrono::milliseconds(config_.attach_timeout_ms));
    partner.attach_timer->async_wait([this, conv_id](const asio::error_code& error) {
      if (!error) attach_expired(conv_id);
    });
    node_log("conv %u: allocated to %s, waiting for its RECEIVE_ALLOCATE", caller.conv_id,
             tp_name.c_str());
    return true;
  }
  return false;
}

void node_engine::attach_expired(std::uint32_t conv_id) {
  side* attach = find_side(conv_id);
  if (attach == nullptr || attach->tp) return;
  node_log("conv %u: nobody took the attach for %s", attach->partner, attach->tp_name.c_str());
  if (side* caller = find_side(attach->partner)) {
    inbound_item refusal;
    refusal.kind = item_kind::failure;
    refusal.primary_rc = AP_ALLOCATION_ERROR;
    refusal.secondary_rc = AP_TRANS_PGM_NOT_AVAIL_RETRY;
    refusal.allocation_failure = true;
    caller->partner = 0;
    caller->inbound.push_back(std::move(refusal));
    try_receive(*caller);
  }
  sides_.erase(conv_id);
}
