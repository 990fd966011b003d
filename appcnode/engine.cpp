/*
 * Dispatches verbs, keeps each owner's TPs, and answers or drops an owner's pending verbs. execute
 * finds the verb's rule in verb_rules, resolves the TP (it must belong to the calling owner) and,
 * for conversation verbs, the end (it must be bound to that TP), then runs the handler. tps_ and
 * the per-owner sets in owners_ are kept in step by new_tp and erase_tp, and parked verbs are
 * listed per owner by park and unpark. cancel and owner_gone use those lists to reach only that
 * owner's verbs and TPs. Each reply goes through complete, and each public entry holds an
 * entry_guard.
 */
#include "appcnode/engine.h"

#include <cassert>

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

// Copies the field, converts it in place when it is EBCDIC (source and target are the same
// buffer), then trims. Trimming runs after conversion, so converted blanks are dropped too. For
// example, a 5-byte ASCII field "LU1" followed by two zero bytes gives "LU1".
std::string field_name(const char* field, std::size_t width, bool ebcdic) {
  std::vector<unsigned char> bytes(field, field + width);
  // A zero-width field skips CONVERT and yields an empty string.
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

// clang-format off
const node_engine::verb_rule node_engine::verb_rules[] = {
    {AP_TP_STARTED, verb_target::none, &node_engine::tp_started},
    {AP_RECEIVE_ALLOCATE, verb_target::none, &node_engine::receive_allocate},
    {AP_TP_ENDED, verb_target::tp, &node_engine::tp_ended},
    {AP_M_ALLOCATE, verb_target::tp, &node_engine::allocate},
    {AP_M_SEND_CONVERSATION, verb_target::tp, &node_engine::send_conversation},
    {AP_GET_STATE, verb_target::conversation, &node_engine::get_state},
    {AP_M_SEND_DATA, verb_target::conversation, &node_engine::send_data},
    {AP_M_RECEIVE_AND_WAIT, verb_target::conversation, &node_engine::receive_and_wait},
    {AP_M_CONFIRM, verb_target::conversation, &node_engine::confirm},
    {AP_M_CONFIRMED, verb_target::conversation, &node_engine::confirmed},
    {AP_M_DEALLOCATE, verb_target::conversation, &node_engine::deallocate},
};
// clang-format on

node_engine::entry_guard::entry_guard(node_engine& engine) : engine_(engine) {
  // Set for the whole of execute, cancel or owner_gone, so a completion that calls back in trips
  // this assert.
  assert(!engine_.inside_ && "the engine was re-entered, from a completion");
  engine_.inside_ = true;
}

// Runs on every exit, including the early returns in execute.
node_engine::entry_guard::~entry_guard() { engine_.inside_ = false; }

node_engine::node_engine(asio::io_context& io, const node_config& config)
    : io_(io), config_(config), hosts_(std::make_unique<host_programs>(io, *this)) {}

node_engine::~node_engine() = default;

// Moves the completion out and nulls the slot before calling it, so a second complete on the same
// verb does nothing and each verb is answered at most once.
void node_engine::complete(pending_verb& verb, const wire_verb_reply& reply) {
  verb_completion done = std::move(verb.done);
  verb.done = nullptr;
  if (done) done(reply);
}

// A TP held by another owner reads as absent, so a client cannot act on another client's TP;
// execute answers that with AP_BAD_TP_ID.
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
  entry_guard guard(*this);
  verb_call call{pending_verb{owner, request, std::move(done)}};
  const verb_rule* rule = nullptr;
  // A linear scan of the table, which has one rule per opcode.
  for (const verb_rule& candidate : verb_rules) {
    if (candidate.opcode == request.opcode) rule = &candidate;
  }
  if (rule == nullptr) return refuse_verb(call.verb);
  // Both TP and conversation verbs need the named TP, so the TP check comes first.
  if (rule->target != verb_target::none) {
    call.tp = find_tp(owner, request.tp_id);
    if (call.tp == nullptr) {
      return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_TP_ID));
    }
  }
  if (rule->target == verb_target::conversation) {
    call.end = find_side(request.conv_id);
    // An end with no TP (an attach still waiting for its RECEIVE_ALLOCATE) or one bound to another
    // TP counts as unknown.
    if (call.end == nullptr || !call.end->tp || *call.end->tp != call.tp->id) {
      return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_CONV_ID));
    }
  }
  (this->*rule->handler)(call);
}

void node_engine::refuse_verb(pending_verb& verb) {
  node_log("verb 0x%04X of client %llu refused: not a verb the node executes",
           static_cast<unsigned>(verb.request.opcode), static_cast<unsigned long long>(verb.owner));
  complete(verb, verb_reply(AP_INVALID_VERB, AP_NO_SECONDARY_RC));
}

bool node_engine::tp_allowed(engine_owner owner, const char* verb) {
  // Host TPs are never limited. An owner with no record holds no TPs yet.
  if (owner == host_owner) return true;
  auto held = owners_.find(owner);
  // With max_tps_per_client 3, an owner holding 2 may start one more, and one holding 3 is
  // refused.
  if (held == owners_.end() || held->second.tps.size() < config_.max_tps_per_client) return true;
  node_log("%s of client %llu refused: it holds %zu TPs (MAX_TPS_PER_CLIENT)", verb,
           static_cast<unsigned long long>(owner), held->second.tps.size());
  return false;
}

void node_engine::tp_started(verb_call& call) {
  const wire_verb_request& request = call.verb.request;
  std::string lu = field_name(request.lu_alias.data(), request.lu_alias.size(), false);
  if (!node_config_has(config_.local_lus, lu)) {
    node_log("TP_STARTED refused: local LU \"%s\" is not configured", lu.c_str());
    return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_LOCAL_LU_ALIAS));
  }
  std::string name = field_name(request.tp_name.data(), request.tp_name.size(), true);
  // A client that lost its node asks for the TPs it held under their identifiers.
  const bool restart = request.tp_id != tp_key{};
  // Any owner holding the identifier blocks the restart, including the asking owner itself.
  if (restart && tps_.contains(request.tp_id)) {
    node_log("TP_STARTED refused: TP %s is in use", tp_text(request.tp_id).c_str());
    return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_BAD_TP_ID));
  }
  if (!tp_allowed(call.verb.owner, "TP_STARTED")) {
    return complete(call.verb, verb_reply(AP_PARAMETER_CHECK, AP_TOO_MANY_TPS));
  }
  tp_record& tp = new_tp(call.verb.owner, lu, name, false, restart ? request.tp_id : next_tp_id());
  wire_verb_reply reply = verb_reply(AP_OK, AP_NO_SECONDARY_RC);
  reply.tp_id = tp.id;
  complete(call.verb, reply);
}

std::uint32_t node_engine::fresh_conv_id() {
  // The predicate lets ids_ skip identifiers still used by a live end.
  return ids_.next_conversation([this](std::uint32_t id) { return sides_.contains(id); });
}

tp_key node_engine::next_tp_id() {
  return ids_.next_tp([this](const tp_key& id) { return tps_.contains(id); });
}

node_engine::tp_record& node_engine::new_tp(engine_owner owner, const std::string& lu_alias,
                                            const std::string& name, bool from_receive_allocate,
                                            const tp_key& id) {
  // operator[] would reuse an existing record. tp_started only reaches here with an identifier not
  // in tps_.
  tp_record& tp = tps_[id];
  tp.id = id;
  tp.owner = owner;
  tp.lu_alias = lu_alias;
  tp.name = name;
  tp.from_receive_allocate = from_receive_allocate;
  // Creates the owner's record on its first TP; tp_allowed counts this set.
  owners_[owner].tps.insert(id);
  if (owner != host_owner) {
    node_log("tp %s started: %s at %s (client %llu)", tp_text(id).c_str(), name.c_str(),
             lu_alias.c_str(), static_cast<unsigned long long>(owner));
  }
  return tp;
}

void node_engine::erase_tp(const tp_key& id) {
  auto tp = tps_.find(id);
  if (tp == tps_.end()) return;
  auto held = owners_.find(tp->second.owner);
  // Drops the identifier from its owner's set as well, so the TP limit frees up.
  if (held != owners_.end()) held->second.tps.erase(id);
  tps_.erase(tp);
}

void node_engine::tp_ended(verb_call& call) {
  tp_key id = call.tp->id;
  if (call.tp->owner != host_owner) node_log("tp %s ended", tp_text(id).c_str());
  // The TP's partners see AP_DEALLOC_ABEND_SVC, which also makes end_tp deliver what the TP left
  // buffered in send state.
  end_tp(id, AP_DEALLOC_ABEND_SVC);
  complete(call.verb, verb_reply(AP_OK, AP_NO_SECONDARY_RC));
}

void node_engine::end_tp(const tp_key& id, std::uint16_t partner_rc) {
  auto tp = tps_.find(id);
  if (tp == tps_.end()) return;
  // Iterates a copy so that the loop stays valid if ending a side changes the TP's set.
  std::set<std::uint32_t> conversations = tp->second.conversations;
  for (std::uint32_t conv_id : conversations) {
    side* end = find_side(conv_id);
    if (end == nullptr) continue;
    // A program that ends in send state still delivers what it sent; a vanished one does not.
    if (end->state == AP_SEND_STATE && partner_rc == AP_DEALLOC_ABEND_SVC) {
      flush(*end, std::nullopt);
    }
    // partner 0 means the other end is already gone, so there is no abnormal end to report.
    if (end->partner != 0) {
      node_log("conv %u: ended abnormally by its TP's end", conv_id);
    }
    fail_partner(*end, partner_rc);
    end_side(conv_id);
  }
  erase_tp(id);
}

void node_engine::park(side& end, std::optional<pending_verb>& slot, pending_verb&& verb) {
  // Recording the end under the verb's owner lets cancel and owner_gone reach it without scanning
  // every conversation.
  owners_[verb.owner].waiting.insert(end.conv_id);
  slot = std::move(verb);
}

// Precondition: slot holds a verb.
node_engine::pending_verb node_engine::unpark(side& end, std::optional<pending_verb>& slot) {
  pending_verb verb = std::move(*slot);
  slot.reset();
  auto held = owners_.find(verb.owner);
  if (held != owners_.end()) held->second.waiting.erase(end.conv_id);
  return verb;
}

void node_engine::cancel(engine_owner owner) {
  entry_guard guard(*this);
  auto held = owners_.find(owner);
  if (held == owners_.end()) return;
  // Iterates a copy because entries are erased from receiving inside the loop.
  for (const auto& [ticket, name] : std::map(held->second.receiving)) {
    auto queue = allocate_waiters_.find(name);
    if (queue == allocate_waiters_.end()) continue;
    auto waiter = queue->second.find(ticket);
    if (waiter == queue->second.end()) continue;
    pending_verb verb = std::move(waiter->second);
    queue->second.erase(waiter);
    if (queue->second.empty()) allocate_waiters_.erase(queue);
    held->second.receiving.erase(ticket);
    complete(verb, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
  }
  // A copy again: unpark erases from waiting.
  for (std::uint32_t conv_id : std::set(held->second.waiting)) {
    side* end = find_side(conv_id);
    if (end == nullptr) continue;
    if (end->receive && end->receive->owner == owner) {
      pending_verb verb = unpark(*end, end->receive);
      complete(verb, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
    }
    if (end->confirm && end->confirm->owner == owner) {
      pending_verb verb = unpark(*end, end->confirm);
      // A cancelled confirm must not leave the end set to deallocate when the partner's
      // MC_CONFIRMED arrives later.
      end->deallocate_after_confirm = false;
      complete(verb, verb_reply(AP_CANCELLED, AP_NO_SECONDARY_RC));
    }
  }
}

void node_engine::owner_gone(engine_owner owner) {
  entry_guard guard(*this);
  auto held = owners_.find(owner);
  if (held == owners_.end()) return;
  // The owner's waiting RECEIVE_ALLOCATEs are dropped without a reply, since their owner is gone.
  for (const auto& [ticket, name] : held->second.receiving) {
    auto queue = allocate_waiters_.find(name);
    if (queue == allocate_waiters_.end()) continue;
    queue->second.erase(ticket);
    if (queue->second.empty()) allocate_waiters_.erase(queue);
  }
  held->second.receiving.clear();
  // Iterates a copy because end_tp, through erase_tp, removes each identifier from this set.
  // NO_RETRY also means buffered data is not flushed.
  for (const tp_key& id : std::set(held->second.tps)) end_tp(id, AP_CONV_FAILURE_NO_RETRY);
  // Erased last, after end_tp has used the owner's record.
  owners_.erase(owner);
}
