// The node's configuration: its LUs, modes and transaction programs, read from an ini file
// with the private-profile reader.
//
//   [NODE]
//   LISTEN=127.0.0.1:7261          address and port to listen on (optional)
//   LOCAL_LUS=LOCALLU              local LU aliases, comma-separated (at least one)
//   PARTNER_LUS=HOSTLU             partner LU aliases, comma-separated (at least one)
//   MODES=#INTER                   mode names, comma-separated (at least one)
//   LOCAL_TPS=HOSTGATE,PROBEIN     TP names served by local programs (optional)
//   HOST_TPS=ECHOTP,UPPERTP        TP names played by the node (optional)
//   ATTACH_TIMEOUT=30              seconds an allocation to a local TP waits for its
//                                  RECEIVE_ALLOCATE (optional, 1..3600, default 30)
//   BUSY_POLL_US=0                 microseconds the node keeps polling for the next message
//                                  after handling one, before it sleeps (optional, 0..10000,
//                                  default 0: it sleeps at once and leaves the CPU to the
//                                  programs it serves)
//
//   Per-client limits (optional; the defaults are far above what any program of the gateway
//   uses, and stop one client from taking the node's memory or processes):
//   MAX_CONVERSATIONS_PER_CLIENT=1000  conversations one client holds at once (1..1000000);
//                                  beyond: AP_ALLOCATION_ERROR / AP_ALLOCATION_FAILURE_RETRY
//   MAX_TPS_PER_CLIENT=100         TPs one client holds at once (1..1000000); beyond:
//                                  AP_PARAMETER_CHECK / AP_TOO_MANY_TPS
//   MAX_EXEC_CHILDREN=16           conversations each exec host TP serves at once, each running
//                                  at most one command (1..10000); beyond, the caller's first
//                                  verb that reaches the partner returns AP_ALLOCATION_ERROR /
//                                  AP_TRANS_PGM_NOT_AVAIL_RETRY
//
//   [TP ECHOTP]                    one section per host TP
//   KIND=echo | reply | exec | replay
//   TEXT=...                       reply: the text returned (ASCII here, sent in EBCDIC)
//   COMMAND=...                    exec: run by /bin/sh -c, message on standard input
//   TRANSLATE=1                    exec: EBCDIC to ASCII on the way in and back on the way out
//   TIME_LIMIT=10                  exec: seconds before the command is killed (default 10)
//   DELAY_MS=0                     milliseconds before replying (default 0)
//   END=deallocate | keep          after the reply: deallocate normally (default) or turn the
//                                  conversation around and wait for the next message
//   FILE=replay.txt                replay: the replay file (a relative path is taken from the
//                                  folder of this file), read whole at start
//   FILE_LIMIT_MB=1024             replay: the largest FILE read, in MiB (1..1048576, default
//                                  1024); a larger file, or one that is not a regular file,
//                                  is a configuration error
//   MATCH=0-19,40-47               replay: the request bytes compared (default all of them)
//   MISS=abend | silence | reply:TEXT  replay: what an unrecorded request gets (default abend)
//   FAULT=abend | silence | oversized | slow   any kind: a fault injected into answers
//   FAULT_RATE=100                 percent of answers hit (0..100, default 100)
//   FAULT_SEED=1                   seed of the draw (default 1): same seed, same faults
//                                  (with FAULT=slow, DELAY_MS is the delay of a faulty answer
//                                  only, and must be set)
//
// Names are compared exactly (letter case counts); LU aliases and mode names hold at most 8
// characters, TP names at most 64.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appcnode/faults.h"
#include "appcnode/replay_table.h"

enum class host_tp_kind { echo, reply, exec, replay };
enum class miss_action { abend, silence, reply };

struct host_tp_config {
  std::string name;
  host_tp_kind kind = host_tp_kind::echo;
  std::string text;
  std::string command;
  bool translate = false;
  int time_limit_ms = 10000;
  int delay_ms = 0;
  bool keep_open = false;
  // replay: the recorded replies, shared by the TP's conversations (their order of replies)
  std::shared_ptr<replay_table> replies;
  std::size_t replay_entries = 0;
  miss_action miss = miss_action::abend;
  std::string miss_text;  // for miss_action::reply, ASCII
  fault_kind fault = fault_kind::none;
  int fault_rate = 100;
  std::uint64_t fault_seed = 1;
  std::shared_ptr<fault_dice> faults;  // shared by the TP's conversations
};

struct node_config {
  std::string listen;  // empty when the file names none
  std::vector<std::string> local_lus;
  std::vector<std::string> partner_lus;
  std::vector<std::string> modes;
  std::vector<std::string> local_tps;
  std::vector<host_tp_config> host_tps;
  int attach_timeout_ms = 30000;
  int busy_poll_us = 0;
  // Per-client limits.
  std::size_t max_conversations_per_client = 1000;
  std::size_t max_tps_per_client = 100;
  std::size_t max_exec_children = 16;
};

// Reads the file; on failure returns false with an operator's message in error.
bool node_config_load(const char* path, node_config& config, std::string& error);

// The host TP of that name, or null.
const host_tp_config* node_config_host_tp(const node_config& config, const std::string& name);

bool node_config_has(const std::vector<std::string>& names, const std::string& name);
