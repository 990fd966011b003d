// The node's LU 6.2 engine: TPs, mapped half-duplex conversations and their state machine,
// the routing of allocations (to a local program waiting in RECEIVE_ALLOCATE, to a host TP,
// or to a local TP name whose program has yet to ask) and the pending verbs.
//
// Threading and re-entry: the engine is single-threaded. Every call (execute, cancel,
// owner_gone) and every timer of its own runs on the thread of the event loop it was given.
// Every verb is executed for an owner: a client session (owner > 0) or the host TPs (owner
// host_owner). Its reply goes to the completion given with it, exactly once, unless the owner
// is gone first. A completion may run inside the call that executes its verb (a verb answered
// at once: TP_STARTED, MC_ALLOCATE, GET_STATE...) or inside a later call or timer (a verb that
// waits for its partner), always on the event loop's thread. A completion never calls back
// into the engine: a session's completion writes the reply, a host program's completion posts
// its next step to the event loop. Debug builds assert this at every entry.
//
// Every handler has one signature, void (verb_call&): execute resolves the TP and the
// conversation the verb names, and every reply, at once or later, goes through complete().
//
// Data sent with MC_SEND_DATA waits in the sender's buffer until a verb flushes it (receive,
// confirm, deallocate, a send of type flush); the partner then finds the records followed by
// the indicator in one step, so "return status with data" sees both together. At most
// wire_conversation_byte_limit bytes wait per conversation: the sender's buffer, what its
// partner has yet to receive and, when the node plays the partner, what the host program has
// taken in and not yet answered.
//
// Every verb costs the same whatever other owners hold: TPs are indexed by identifier and by
// owner, conversations by identifier, waiting verbs by owner, waiting RECEIVE_ALLOCATEs and
// attaches by TP name. A client holds at most MAX_TPS_PER_CLIENT TPs and
// MAX_CONVERSATIONS_PER_CLIENT conversations; an exec host TP serves at most MAX_EXEC_CHILDREN
// conversations at once (each runs at most one command).
//
// The work is kept in three files beside this one: routing.cpp (allocations, RECEIVE_ALLOCATE
// and the attach timers of local TP names), conversation.cpp (the state machine of one end and
// what passes between the two ends), engine.cpp (dispatch, TPs and owners).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "appcnode/config.h"
#include "appcnode/identifiers.h"
#include "platform/appc_client/wire.h"

using engine_owner = std::uint64_t;
inline constexpr engine_owner host_owner = 0;
using verb_completion = std::function<void(const wire_verb_reply&)>;

class host_programs;

class node_engine {
 public:
  node_engine(asio::io_context& io, const node_config& config);
  ~node_engine();
  node_engine(const node_engine&) = delete;
  node_engine& operator=(const node_engine&) = delete;

  // Runs one verb; an operation code the engine does not execute is refused with
  // AP_INVALID_VERB and a log line.
  void execute(engine_owner owner, const wire_verb_request& request, verb_completion done);
  // Answers the owner's pending verb, if any, with AP_CANCELLED.
  void cancel(engine_owner owner);
  // Ends everything the owner holds; its partners see AP_CONV_FAILURE_NO_RETRY.
  void owner_gone(engine_owner owner);

  // For the log and the tests of the node's housekeeping.
  std::size_t tp_count() const { return tps_.size(); }
  std::size_t conversation_count() const { return sides_.size(); }

 private:
  enum class item_kind {
    record,
    send,
    confirm,
    confirm_send,
    confirm_deallocate,
    deallocate_normal,
    failure
  };
  struct inbound_item {
    item_kind kind = item_kind::record;
    std::vector<unsigned char> data;
    std::uint16_t primary_rc = 0;
    std::uint32_t secondary_rc = 0;
    bool allocation_failure = false;
  };
  struct pending_verb {
    engine_owner owner = 0;
    wire_verb_request request;
    verb_completion done;
    std::uint64_t ticket = 0;  // a waiting RECEIVE_ALLOCATE's place in its queue
  };
  struct tp_record {
    tp_key id{};
    engine_owner owner = 0;
    std::string lu_alias;
    std::string name;
    bool from_receive_allocate = false;
    std::set<std::uint32_t> conversations;
  };
  // One end of a conversation.
  struct side {
    std::uint32_t conv_id = 0;
    std::optional<tp_key> tp;   // empty while an attach waits for its RECEIVE_ALLOCATE
    std::uint32_t partner = 0;  // 0 once the partner's end is gone
    std::uint8_t state = 0;
    std::uint8_t sync_level = 0;
    std::string tp_name;              // the TP name this end was allocated to (receiving ends)
    std::uint64_t attach_ticket = 0;  // while the attach waits: its place in attaches_
    bool played_by_node = false;      // a host TP's end: what it took in stays in the node
    std::vector<std::vector<unsigned char>> send_buffer;
    std::size_t send_bytes = 0;
    std::deque<inbound_item> inbound;
    std::size_t inbound_bytes = 0;
    std::size_t record_offset = 0;  // bytes of the front record already delivered
    std::size_t taken_bytes = 0;    // played_by_node: received since the end last had the turn
    std::optional<pending_verb> receive;
    std::optional<pending_verb> confirm;  // waits for the partner's MC_CONFIRMED
    bool deallocate_after_confirm = false;
    std::unique_ptr<asio::steady_timer> attach_timer;
  };
  // What one owner holds, so that its verbs, its cancel and its end touch only its own.
  struct owner_record {
    std::set<tp_key> tps;
    std::size_t conversations = 0;                   // ends bound to its TPs
    std::set<std::uint32_t> waiting;                 // ends where a verb of its waits
    std::map<std::uint64_t, std::string> receiving;  // its waiting RECEIVE_ALLOCATEs by ticket
  };
  // A verb on its way through execute: the verb and what it names, resolved.
  struct verb_call {
    pending_verb verb;
    tp_record* tp = nullptr;
    side* end = nullptr;
  };
  using verb_handler = void (node_engine::*)(verb_call&);
  enum class verb_target { none, tp, conversation };
  struct verb_rule {
    std::uint16_t opcode;
    verb_target target;
    verb_handler handler;
  };
  static const verb_rule verb_rules[];

  // In debug builds, asserts that the engine is not re-entered (from a completion).
  class entry_guard {
   public:
    explicit entry_guard(node_engine& engine);
    ~entry_guard();
    entry_guard(const entry_guard&) = delete;
    entry_guard& operator=(const entry_guard&) = delete;

   private:
    node_engine& engine_;
  };

  // The handlers, one per operation code (verb_rules).
  void tp_started(verb_call& call);
  void receive_allocate(verb_call& call);
  void tp_ended(verb_call& call);
  void allocate(verb_call& call);
  void send_conversation(verb_call& call);
  void get_state(verb_call& call);
  void send_data(verb_call& call);
  void receive_and_wait(verb_call& call);
  void confirm(verb_call& call);
  void confirmed(verb_call& call);
  void deallocate(verb_call& call);

  void refuse_verb(pending_verb& verb);
  // Bytes the end holds for its partner: its unflushed buffer, what the partner has yet to
  // receive and what a host program has taken in.
  std::size_t unreceived_bytes(const side& end);
  void buffer_send(side& end, const std::vector<unsigned char>& data);

  // Checks LU, mode, sync level and the owner's conversations; on failure fills reply and
  // returns false.
  bool allocation_accepted(engine_owner owner, const wire_verb_request& request,
                           wire_verb_reply& reply);
  // Creates the allocating end in send state and routes its partner.
  side& open_conversation(tp_record& tp, const wire_verb_request& request);
  // Finds the partner's server (local program, host TP, local TP name); else the secondary
  // return code of the refusal.
  std::uint32_t route(side& caller, const std::string& tp_name);
  side& new_side(std::uint32_t conv_id, std::uint32_t partner, std::uint8_t state,
                 std::uint8_t sync_level);
  side& new_partner(side& caller, const std::string& tp_name);
  void refuse_allocation(side& caller, std::uint32_t secondary_rc);
  std::uint32_t fresh_conv_id();
  tp_key next_tp_id();
  tp_record& new_tp(engine_owner owner, const std::string& lu_alias, const std::string& name,
                    bool from_receive_allocate, const tp_key& id);
  void erase_tp(const tp_key& id);
  // True when the owner may start another TP; else logs why not.
  bool tp_allowed(engine_owner owner, const char* verb);
  void bind(side& end, tp_record& tp);
  void attach_expired(std::uint32_t conv_id);
  void forget_attach(side& end);

  // Holds a verb that waits for its partner in slot (the end's receive or confirm).
  void park(side& end, std::optional<pending_verb>& slot, pending_verb&& verb);
  // Takes the verb out of slot for its answer.
  pending_verb unpark(side& end, std::optional<pending_verb>& slot);

  // Moves the buffered records, then the indicator if any, to the partner and serves it.
  void flush(side& end, std::optional<item_kind> indicator);
  void fail_partner(side& end, std::uint16_t primary_rc);
  void try_receive(side& end);
  void end_side(std::uint32_t conv_id);
  void end_tp(const tp_key& id, std::uint16_t partner_rc);
  bool front_failure(const side& end, bool for_send_data) const;
  void report_front_failure(side& end, pending_verb& verb);

  tp_record* find_tp(engine_owner owner, const tp_key& id);
  side* find_side(std::uint32_t conv_id);
  // The one path of every reply.
  void complete(pending_verb& verb, const wire_verb_reply& reply);

  asio::io_context& io_;
  const node_config& config_;
  std::unique_ptr<host_programs> hosts_;
  std::map<tp_key, tp_record> tps_;
  std::unordered_map<std::uint32_t, side> sides_;
  std::unordered_map<engine_owner, owner_record> owners_;
  // Waiting RECEIVE_ALLOCATEs and attaches nobody took yet, by local TP name, oldest first.
  std::map<std::string, std::map<std::uint64_t, pending_verb>> allocate_waiters_;
  std::map<std::string, std::map<std::uint64_t, std::uint32_t>> attaches_;
  std::uint64_t next_ticket_ = 1;
  node_identifiers ids_;
  bool inside_ = false;  // a call of the engine is running (asserted in debug builds)
};

// Reply with only return codes.
wire_verb_reply verb_reply(std::uint16_t primary_rc, std::uint32_t secondary_rc);

// A name field as the node compares it: EBCDIC fields are converted with CONVERT; trailing
// blanks and zero bytes are dropped.
std::string field_name(const char* field, std::size_t width, bool ebcdic);
