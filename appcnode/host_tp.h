// The host's transaction programs, played by the node. Each conversation allocated to a host
// TP gets a program instance of its own that works its end through the engine's verbs like
// any client: it receives the message (the records up to the partner's turn, confirming when
// asked), waits its delay, answers by its kind, then deallocates normally or, when configured
// to keep the conversation, turns it around for the next message.
//   echo   the records received, unchanged
//   reply  the configured text, translated to EBCDIC
//   exec   the command's standard output for the message on its standard input (translated
//          EBCDIC to ASCII and back when TRANSLATE is set); a command that cannot start or
//          outlives its time limit deallocates the conversation abnormally
//   replay the reply recorded for the same request (replay_table.h); an unrecorded request
//          gets what MISS says: an abnormal deallocation, silence, or a text in EBCDIC
// A TP with a FAULT draws, for each answer, whether the fault replaces it (faults.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <asio.hpp>

#include "appcnode/config.h"
#include "appcnode/engine.h"

class host_program;

class host_programs {
 public:
  host_programs(asio::io_context& io, node_engine& engine);
  ~host_programs();
  void start(const tp_key& tp, std::uint32_t conv_id, const host_tp_config& config);
  void forget(host_program* program);
  // The conversations the host TP of that name serves now.
  std::size_t serving(const std::string& tp_name) const;

 private:
  asio::io_context& io_;
  node_engine& engine_;
  std::map<host_program*, std::shared_ptr<host_program>> running_;
  std::map<std::string, std::size_t> serving_;  // by host TP name
};
