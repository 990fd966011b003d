#include "appcnode/engine.h"

#include "appcnode/host_tp.h"
#include "appcnode/node_log.h"
#include "platform/acssvc.h"
#include "platform/winappc.h"

wire_verb_reply verb_reply(std::uint16_t primary_rc, std::uint32_t secondary_rc) {
  wire_verb_reply reply;
  reply.primary_rc = primary_rc;
  reply.secondary_rc = secondary_rc;
  return reply;
}

std::string field_name(const char* field, std::size_t width, bool ebcdic) {
  std::vector<unsigned char> bytes(field, field + width);
  if (ebcdic && width > 0) {
    convert_record record{};
    record.opcode = SV_CONVERT;
    record.direction = SV_EBCDIC_TO_ASCII;
    record.char_set = 0;
    record.length = static_cast<std::uint16_t>(width);
    record.source = bytes.data();
    record.target = bytes.data();
    ACSSVC_C(&record);
  }
  std::size_t length = bytes.size();
  while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == 0)) --length;
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

node_engine::node_engine(asio::io_context& io, const node_config& config)
    : io_(io), config_(config), hosts_(std::make_unique<host_programs>(io, *this)) {}

node_engine::~node_engine() = default;

void node_engine::complete(pending_verb& verb, const wire_verb_reply& reply) {
  verb_completion done = std::move(verb.done);
  verb.done = nullptr;
  if (done) done(reply);
}

node_engine::tp_record* node_engine::find_tp(engine_owner owner, const tp_key& id) {
  auto found = tps_.find(id);
  if (found == tps_.end() || found->second.owner != owner) return nullptr;
  return &found->second;
}

node_engine::side* node_engine::find_side(std::uint32_t conv_id) {
  auto found = sides_.find(conv_id);
  return found == sides_.end() ? nullptr : &found->second;
}

void node_engine::execute(engine_owner owner, const wire_verb_request& request,
                          verb_completion done) {
  pending_verb verb{owner, request, std::move(done)};
  switch (request.opcode) {
    case AP_TP_STARTED:
      return tp_started(owner, request, verb.done);
    case AP_RECEIVE_ALLOCATE:
      return receive_allocate(owner, request, verb.done);
    case AP_TP_ENDED:
    case AP_M_ALLOCATE:
    case AP_M_SEND_CONVERSATION:
    case AP_M_SEND_DATA:
    case AP_M_RECEIVE_AND_WAIT:
    case AP_M_CONFIRM:
    case AP_M_CONFIRMED:
    case AP_M_DEALLOCATE:
    case AP_GET_STATE:
      break;
    default:
      return refuse_verb(verb);
  }
  tp_record* tp = find_tp(owner, request.tp_id);
  if (tp == nullptr) return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_TP_ID));
  if (request.opcode == AP_TP_ENDED) return tp_ended(*tp, verb.done);
  if (request.opcode == AP_M_ALLOCATE) return allocate(*tp, request, verb.done);
  if (request.opcode == AP_M_SEND_CONVERSATION) return send_conversation(*tp, request, verb.done);
  side* end = find_side(request.conv_id);
  if (end == nullptr || !end->tp || *end->tp != tp->id) {
    return complete(verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_CONV_ID));
  }
  conversation_verb(*end, std::move(verb));
}

void node_engine::refuse_verb(pending_verb& verb) {
  node_log("verb 0x%04X of client %llu refused: not a verb the node executes",
           static_cast<unsigned>(verb.request.opcode), static_cast<unsigned long long>(verb.owner));
  complete(verb, verb_reply(AP_INVALID_VERB, AP_NO_SECONDARY_RC));
}

void node_engine::tp_started(engine_owner owner, const wire_verb_request& request,
                             verb_completion& done) {
  std::string lu = field_name(request.lu_alias.data(), request.lu_alias.size(), false);
  if (!node_config_has(config_.local_lus, lu)) {
    node_log("TP_STARTED refused: local LU \"%s\" is not configured", lu.c_str());
    return done(verb_reply(AP_PARAMETER_CHECK, AP_BAD_LOCAL_LU_ALIAS));
  }
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  // A client that lost its node asks for the TPs it held under their identifiers.
  const bool restart = request.tp_id != tp_key{};
  if (restart && tps_.contains(request.tp_id)) {
    node_log("TP_STARTED refused: TP %s is in use", tp_text(request.tp_id).c_str());
    return done(verb_reply(AP_PARAMETER_CHECK, AP_BAD_TP_ID));
  }
  tp_record& tp = new_tp(owner, lu, name, false, restart ? request.tp_id : next_tp_id());
  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.tp_id = tp.id;
  done(reply);
}

std::uint32_t node_engine::fresh_conv_id() {
  return ids_.next_conversation([this](std::uint32_t id) { return sides_.contains(id); });
}

tp_key node_engine::next_tp_id() {
  return ids_.next_tp([this](const tp_key& id) { return tps_.contains(id); });
}

node_engine::tp_record& node_engine::new_tp(engine_owner owner, const std::string& lu_alias,
                                            const std::string& name, bool from_receive_allocate,
                                            const tp_key& id) {
  tp_record& tp = tps_[id];
  tp.id = id;
  tp.owner = owner;
  tp.lu_alias = lu_alias;
  tp.name = name;
  tp.from_receive_allocate = from_receive_allocate;
  if (owner != host_owner) {
    node_log("tp %s started: %s at %s (client %llu)", tp_text(id).c_str(), name.c_str(),
             lu_alias.c_str(), static_cast<unsigned long long>(owner));
  }
  return tp;
}

void node_engine::tp_ended(tp_record& tp, verb_completion& done) {
  tp_key id = tp.id;
  if (tp.owner != host_owner) node_log("tp %s ended", tp_text(id).c_str());
  end_tp(id, AP_DEALLOC_ABEND_SVC);
  done(verb_reply(AP_OK, AP_NO_SECONDARY_RC));
}

void node_engine::end_tp(const tp_key& id, std::uint16_t partner_rc) {
  auto tp = tps_.find(id);
  if (tp == tps_.end()) return;
  std::vector<std::uint32_t> conversations = tp->second.conversations;
  for (std::uint32_t conv_id : conversations) {
    side* end = find_side(conv_id);
    if (end == nullptr) continue;
    // A program that ends in send state still delivers what it sent; a vanished one does not.
    if (end->state == AP_SEND_STATE && partner_rc == AP_DEALLOC_ABEND_SVC) {
      flush(*end, std::nullopt);
    }
    if (end->partner != 0) {
      node_log("conv %u: ended abnormally by its TP's end", conv_id);
    }
    fail_partner(*end, partner_rc);
    end_side(conv_id);
  }
  tps_.erase(id);
}

void node_engine::cancel(engine_owner owner) {
  for (auto it = allocate_waiters_.begin(); it != allocate_waiters_.end();) {
    auto& queue = it->second;
    for (auto waiter = queue.begin(); waiter != queue.end();) {
      if (waiter->owner == owner) {
        complete(*waiter, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
        waiter = queue.erase(waiter);
      } else {
        ++waiter;
      }
    }
    it = queue.empty() ? allocate_waiters_.erase(it) : std::next(it);
  }
  for (auto& [conv_id, end] : sides_) {
    if (end.receive && end.receive->owner == owner) {
      complete(*end.receive, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
      end.receive.reset();
    }
    if (end.confirm && end.confirm->owner == owner) {
      complete(*end.confirm, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
      end.confirm.reset();
      end.deallocate_after_confirm = false;
    }
  }
}

void node_engine::owner_gone(engine_owner owner) {
  for (auto it = allocate_waiters_.begin(); it != allocate_waiters_.end();) {
    std::erase_if(it->second,
                  [owner](const pending_verb& waiter) { return waiter.owner == owner; });
    it = it->second.empty() ? allocate_waiters_.erase(it) : std::next(it);
  }
  std::vector<tp_key> owned;
  for (const auto& [id, tp] : tps_) {
    if (tp.owner == owner) owned.push_back(id);
  }
  for (const tp_key& id : owned) end_tp(id, AP_CONV_FAILURE_NO_RETRY);
}
