/*
 * Runs one host transaction program for each allocated conversation on the node's event loop.
 * host_programs::start creates a host_program, keeps it in running_ and posts its first receive.
 * The program then chains engine verbs, and each reply is posted back to the loop as the next
 * step: receive and confirm until the partner gives the turn, wait DELAY_MS, build the answer by
 * kind, pass it through the fault draw, send it record by record, then deallocate or receive
 * again. Each path shown ends in end(), whose TP_ENDED reply calls forget, which removes the
 * program from running_ and from the per-name count behind serving.
 */
#include "appcnode/host_tp.h"

#include <chrono>
#include <string>
#include <vector>

#include "appc/charset.h"
#include "appcnode/exec_command.h"
#include "appcnode/node_log.h"
#include "platform/winappc.h"

namespace {

constexpr std::chrono::seconds hold_poll{1};

// Concatenates the records into one byte string, e.g. "AB" and "C" give "ABC"; this is the form
// exec commands, replay lookups and the oversized fault work on.
std::vector<unsigned char> joined(const std::vector<std::vector<unsigned char>>& records) {
  std::vector<unsigned char> bytes;
  for (const auto& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

}  // namespace

// Owned by host_programs::running_; each pending step also holds a shared_ptr to it, so steps that
// capture only this stay valid until their reply is handled.
class host_program : public std::enable_shared_from_this<host_program> {
 public:
  host_program(asio::io_context& io, node_engine& engine, host_programs& owner, const tp_key& tp,
               std::uint32_t conv_id, const host_tp_config& config)
      : io_(io), engine_(engine), owner_(owner), tp_(tp), conv_id_(conv_id), config_(config),
        delay_(io) {}

  const std::string& tp_name() const { return config_.name; }

  // Asks for the next piece of the partner's message, at most wire_max_data bytes; received sorts
  // out the pieces and the turn.
  void receive() {
    wire_verb_request request = verb(AP_M_RECEIVE_AND_WAIT);
    request.rtn_status = 1;
    request.max_len = static_cast<std::uint16_t>(wire_max_data);
    issue(request, [this](const wire_verb_reply& reply) { received(reply); });
  }

 private:
  using step = std::function<void(const wire_verb_reply&)>;

  wire_verb_request verb(std::uint16_t opcode) const {
    wire_verb_request request;
    request.opcode = opcode;
    request.opext = opcode == AP_TP_ENDED ? 0 : AP_MAPPED_CONVERSATION;
    request.tp_id = tp_;
    request.conv_id = conv_id_;
    return request;
  }

  // The engine's reply runs the next step from the event loop, never inside the engine.
  void issue(const wire_verb_request& request, step next) {
    // The shared_ptr travels with the request and then with the posted step, so the program
    // outlives owner_.forget until its last reply has been handled.
    auto self = shared_from_this();
    asio::io_context& io = io_;
    engine_.execute(host_owner, request, [self, next, &io](const wire_verb_reply& reply) {
      asio::post(io, [self, next, reply] { next(reply); });
    });
  }

  void received(const wire_verb_reply& reply) {
    // The partner deallocated while this side was still receiving, so there is nothing to answer.
    if (reply.primary_rc == AP_DEALLOC_NORMAL) {
      node_log("conv %u: host TP %s: the partner ended the conversation before its turn", conv_id_,
               config_.name.c_str());
      return end();
    }
    if (reply.primary_rc != AP_OK) {
      node_log("conv %u: host TP %s: receive ended with primary code %04X", conv_id_,
               config_.name.c_str(), reply.primary_rc);
      return end();
    }
    // Every indication that carries data adds it to the message. AP_DATA_INCOMPLETE leaves the
    // record open so that the next piece extends it: 4 bytes INCOMPLETE, then 3 bytes COMPLETE,
    // make one 7-byte record, not two.
    if (reply.what_rcvd == AP_DATA_COMPLETE || reply.what_rcvd == AP_DATA_INCOMPLETE ||
        reply.what_rcvd == AP_DATA_COMPLETE_SEND || reply.what_rcvd == AP_DATA_COMPLETE_CONFIRM ||
        reply.what_rcvd == AP_DATA_COMPLETE_CONFIRM_SEND ||
        reply.what_rcvd == AP_DATA_COMPLETE_CONFIRM_DEALL) {
      if (record_open_) {
        records_.back().insert(records_.back().end(), reply.data.begin(), reply.data.end());
      } else {
        records_.push_back(reply.data);
      }
      record_open_ = reply.what_rcvd == AP_DATA_INCOMPLETE;
    }
    // The rest of the indication picks the step. The turn starts the answer. A confirm request is
    // confirmed first, then the program receives again, answers or ends, depending on whether it
    // also gave the turn or deallocated. Anything else means more of the message is to come.
    switch (reply.what_rcvd) {
      case AP_SEND:
      case AP_DATA_COMPLETE_SEND:
        return answer();
      case AP_CONFIRM_WHAT_RECEIVED:
      case AP_DATA_COMPLETE_CONFIRM:
        return issue(verb(AP_M_CONFIRMED), [this](const wire_verb_reply&) { receive(); });
      case AP_CONFIRM_SEND:
      case AP_DATA_COMPLETE_CONFIRM_SEND:
        return issue(verb(AP_M_CONFIRMED), [this](const wire_verb_reply&) { answer(); });
      case AP_CONFIRM_DEALLOCATE:
      case AP_DATA_COMPLETE_CONFIRM_DEALL:
        return issue(verb(AP_M_CONFIRMED), [this](const wire_verb_reply&) { end(); });
      default:
        return receive();
    }
  }

  void answer() {
    // With the slow fault, the delay is the faulty answers' own.
    if (config_.delay_ms == 0 || config_.fault == fault_kind::slow) return produce();
    delay_.expires_after(std::chrono::milliseconds(config_.delay_ms));
    auto self = shared_from_this();
    delay_.async_wait([self](const asio::error_code& error) {
      if (!error) self->produce();
    });
  }

  void produce() {
    // Takes the whole message and resets the buffers; clear() is needed because a moved-from
    // vector need not be empty, and it lets a kept conversation start its next message from
    // nothing.
    std::vector<std::vector<unsigned char>> message = std::move(records_);
    records_.clear();
    record_open_ = false;
    std::size_t bytes = 0;
    for (const auto& record : message) bytes += record.size();
    node_log("conv %u: host TP %s received %zu bytes", conv_id_, config_.name.c_str(), bytes);
    // Each kind's answer reaches deliver and so the fault draw; only a failed command and a replay
    // miss that abends or keeps silent bypass it.
    switch (config_.kind) {
      case host_tp_kind::echo:
        return deliver(std::move(message));
      case host_tp_kind::reply:
        return deliver({ebcdic_text(config_.text)});
      case host_tp_kind::exec:
        return run(message);
      case host_tp_kind::replay:
        return replay(message);
    }
  }

  static std::vector<unsigned char> ebcdic_text(const std::string& ascii) {
    std::vector<unsigned char> text(ascii.begin(), ascii.end());
    to_ebcdic(text.data(), static_cast<std::int32_t>(text.size()));
    return text;
  }

  void replay(const std::vector<std::vector<unsigned char>>& message) {
    const std::vector<unsigned char> request = joined(message);
    // A null pointer means the request was never recorded; for a repeated request, the table
    // decides which recorded reply comes back.
    if (const std::vector<unsigned char>* reply = config_.replies->answer(request)) {
      return deliver({*reply});
    }
    static constexpr const char* miss_names[] = {"abend", "silence", "reply"};
    node_log("conv %u: host TP %s: %zu bytes never recorded (miss: %s)", conv_id_,
             config_.name.c_str(), request.size(), miss_names[static_cast<int>(config_.miss)]);
    switch (config_.miss) {
      case miss_action::abend:
        return abend();
      case miss_action::silence:
        return hold();
      case miss_action::reply:
        return deliver({ebcdic_text(config_.miss_text)});
    }
  }

  // Sends the answer, unless the draw picks it for the configured fault.
  void deliver(std::vector<std::vector<unsigned char>> records) {
    // Exactly one draw for each answer delivered, and only for a TP with a fault generator;
    // answers that bypass deliver draw nothing, so they do not shift later decisions.
    const fault_kind fault =
        config_.faults && config_.faults->next() ? config_.fault : fault_kind::none;
    static constexpr const char* fault_names[] = {"none", "abend", "silence", "oversized", "slow"};
    if (fault != fault_kind::none) {
      node_log("conv %u: host TP %s: fault %s", conv_id_, config_.name.c_str(),
               fault_names[static_cast<int>(fault)]);
    }
    switch (fault) {
      case fault_kind::abend:
        return abend();
      case fault_kind::silence:
        return hold();
      case fault_kind::oversized:
        // The records are joined into one before padding, so the partner receives a single record
        // of at least oversized_bytes.
        return send({oversized_answer(joined(records))}, 0);
      case fault_kind::slow:
        // Behind a shared_ptr because the records must outlast each timer wait and verb of the
        // chain.
        return send_spread(
            std::make_shared<std::vector<std::vector<unsigned char>>>(std::move(records)), 0);
      case fault_kind::none:
        return send(std::move(records), 0);
    }
  }

  // Each record after its share of DELAY_MS, flushed at once (the last one with the end of
  // the answer) so that the partner sees it then.
  void send_spread(std::shared_ptr<std::vector<std::vector<unsigned char>>> records,
                   std::size_t next) {
    if (next == records->size()) return finish_reply();
    const std::size_t pieces = records->empty() ? 1 : records->size();
    // Each record waits an equal integer share: 400 ms over 3 records is 133 ms each, 399 ms in
    // all.
    delay_.expires_after(std::chrono::milliseconds(config_.delay_ms / pieces));
    auto self = shared_from_this();
    delay_.async_wait([self, records, next](const asio::error_code& error) {
      if (error) return;
      wire_verb_request request = self->verb(AP_M_SEND_DATA);
      request.data = std::move((*records)[next]);
      // The last record goes with the deallocation, as any answer does.
      request.send_type = next + 1 < records->size() ? 1 : 0;
      self->issue(request, [self, records, next](const wire_verb_reply& reply) {
        // A failed send means the conversation is gone, so the program just ends.
        if (reply.primary_rc != AP_OK) return self->end();
        self->send_spread(records, next + 1);
      });
    });
  }

  void abend() {
    wire_verb_request request = verb(AP_M_DEALLOCATE);
    request.dealloc_type = AP_ABEND;
    issue(request, [this](const wire_verb_reply&) { end(); });
  }

  // No answer. The conversation is held until the partner ends it, which shows on the next
  // verb: an empty send, buffered and never flushed, looks once a second.
  void hold() {
    delay_.expires_after(hold_poll);
    auto self = shared_from_this();
    delay_.async_wait([self](const asio::error_code& error) {
      if (error) return;
      // The empty send fails only once the partner has ended the conversation; until then the
      // program polls again after hold_poll.
      self->issue(self->verb(AP_M_SEND_DATA), [self](const wire_verb_reply& reply) {
        if (reply.primary_rc != AP_OK) return self->end();
        self->hold();
      });
    });
  }

  void run(const std::vector<std::vector<unsigned char>>& message) {
    // The command gets the message as one byte string, translated to ASCII first when translate is
    // set.
    std::vector<unsigned char> input = joined(message);
    if (config_.translate) to_ascii(input.data(), static_cast<std::int32_t>(input.size()));
    auto self = shared_from_this();
    // Output is capped at wire_max_data; beyond that exec_result marks it truncated and the rest
    // is dropped.
    exec_command(io_, config_.command, std::move(input), config_.time_limit_ms, wire_max_data,
                 [self](exec_result result) { self->ran(std::move(result)); });
  }

  void ran(exec_result result) {
    // What a failed command wrote is no answer: the partner must not take it for one.
    if (!result.succeeded) {
      node_log(
          "conv %u: host TP %s: command \"%s\" %s after %zu bytes of output: the "
          "conversation ends abnormally",
          conv_id_, config_.name.c_str(), config_.command.c_str(), result.failure.c_str(),
          result.output.size());
      return abend();
    }
    node_log("conv %u: host TP %s: command exited with 0, %zu bytes of output%s", conv_id_,
             config_.name.c_str(), result.output.size(),
             result.truncated ? " (the rest dropped)" : "");
    // Translated back only when the input was translated, so an untranslated command's output goes
    // out as written.
    if (config_.translate) {
      to_ebcdic(result.output.data(), static_cast<std::int32_t>(result.output.size()));
    }
    deliver({std::move(result.output)});
  }

  void send(std::vector<std::vector<unsigned char>> records, std::size_t next) {
    if (next == records.size()) return finish_reply();
    wire_verb_request request = verb(AP_M_SEND_DATA);
    request.data = std::move(records[next]);
    // The remaining records move into a shared_ptr so that copies of the step do not copy them;
    // each record goes out only after the previous send succeeded.
    auto rest = std::make_shared<std::vector<std::vector<unsigned char>>>(std::move(records));
    issue(request, [this, rest, next](const wire_verb_reply& reply) {
      if (reply.primary_rc != AP_OK) return end();
      send(std::move(*rest), next + 1);
    });
  }

  void finish_reply() {
    // With keep_open the conversation stays allocated and the program waits for the partner's next
    // message.
    if (config_.keep_open) return receive();
    wire_verb_request request = verb(AP_M_DEALLOCATE);
    request.dealloc_type = AP_FLUSH;
    issue(request, [this](const wire_verb_reply&) { end(); });
  }

  void end() {
    // forget drops the owner's reference; the program is destroyed once this step's own shared_ptr
    // is released.
    issue(verb(AP_TP_ENDED), [this](const wire_verb_reply&) { owner_.forget(this); });
  }

  asio::io_context& io_;
  node_engine& engine_;
  host_programs& owner_;
  tp_key tp_;
  std::uint32_t conv_id_;
  host_tp_config config_;
  asio::steady_timer delay_;
  std::vector<std::vector<unsigned char>> records_;
  bool record_open_ = false;
};

host_programs::host_programs(asio::io_context& io, node_engine& engine)
    : io_(io), engine_(engine) {}

host_programs::~host_programs() = default;

void host_programs::start(const tp_key& tp, std::uint32_t conv_id, const host_tp_config& config) {
  // running_ is keyed by the raw pointer, the same one the program later hands to forget.
  auto program = std::make_shared<host_program>(io_, engine_, *this, tp, conv_id, config);
  running_.emplace(program.get(), program);
  ++serving_[config.name];
  // Started from the event loop: the engine is in the middle of the allocation.
  asio::post(io_, [program] { program->receive(); });
}

void host_programs::forget(host_program* program) {
  auto found = running_.find(program);
  // A program forgotten twice, or never started here, changes nothing.
  if (found == running_.end()) return;
  auto count = serving_.find(program->tp_name());
  // A name whose count reaches zero is erased, so serving then reports 0 and the map holds only
  // names in use.
  if (count != serving_.end() && --count->second == 0) serving_.erase(count);
  running_.erase(found);
}

std::size_t host_programs::serving(const std::string& tp_name) const {
  auto count = serving_.find(tp_name);
  return count == serving_.end() ? 0 : count->second;
}
