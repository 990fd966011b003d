// The replay host TP against its peers, in one run:
//   loading 100,000 entries (parse and index) beside reading the same file's bytes;
//   a node starting with that file beside a node with an echo TP only;
//   whole conversations (allocate, send, receive) with the replay TP beside the echo TP, in
//   alternating rounds, the replay TP asked for recorded requests in random order.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "appcnode/replay_file.h"
#include "appcnode/replay_table.h"
#include "platform/appc_client/testnode.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Entries written to the file and checked after each load through request_count; also the range of
// the random picks among them.
constexpr std::size_t entry_count = 100000;
// Rounds of both the file load and the node start; with 5 values, median returns the third
// smallest.
constexpr int load_rounds = 5;
constexpr int conversation_rounds = 10;
// Per-conversation time is the round's seconds times 1e6 divided by this: 0.25 s for 1000
// conversations gives 250 us.
constexpr int conversations_per_round = 1000;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Sorts its own copy and takes the element at size/2, so with an even count it is the upper
// middle: 10 rounds give the sixth smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A request of 64 bytes with its number in it, a reply of 128.
replay_entry entry_number(std::size_t number) {
  char digits[16];
  // Eight digits with leading zeros, so every number below 100,000 yields a request of the same
  // length: 42 becomes 00000042.
  std::snprintf(digits, sizeof digits, "%08zu", number);
  std::string request =
      ebcdic(std::string("DPRE") + digits + " CONSULTA DE SALDO " + std::string(34, ' '));
  // The reply is "OK ", the same eight digits and 117 asterisks, 128 characters before ebcdic.
  std::string reply = ebcdic(std::string("OK ") + digits + std::string(117, '*'));
  return {"bench:" + std::to_string(number),
          {request.begin(), request.end()},
          {reply.begin(), reply.end()}};
}

// Times only node.start, with construction and stop outside the measurement; returns -1 when the
// node did not start.
double start_node(const std::string& configuration) {
  test_node node;
  auto start = clock_type::now();
  if (!node.start(APPCNODE_PATH, configuration)) return -1;
  double elapsed = seconds_since(start);
  node.stop();
  return elapsed;
}

}  // namespace

int main() {
  const std::string path = "/tmp/replay_bench_" + std::to_string(getpid()) + ".txt";
  std::vector<replay_entry> entries;
  entries.reserve(entry_count);
  for (std::size_t i = 0; i < entry_count; ++i) entries.push_back(entry_number(i));
  std::string error;
  if (!write_file_replacing(path, replay_format(entries, "bench"), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::vector<double> load_s;
  std::vector<double> read_s;
  std::size_t file_bytes = 0;
  // Each round times the raw read and the parse-and-index separately; replay_read opens the file
  // itself, so the second timing includes its own read.
  for (int round = 0; round < load_rounds; ++round) {
    auto start = clock_type::now();
    std::string text;
    if (!read_file_text(path, replay_file_limit_default, text, error)) return 1;
    file_bytes = text.size();
    read_s.push_back(seconds_since(start));
    start = clock_type::now();
    std::vector<replay_entry> loaded;
    if (!replay_read(path, loaded, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    replay_table table;
    for (replay_entry& entry : loaded) table.add(std::move(entry));
    load_s.push_back(seconds_since(start));
    // A count other than 100,000 ends the run with 1 and no message.
    if (table.request_count() != entry_count) return 1;
  }

  const std::string node_head = "[NODE]\nLOCAL_LUS=LOCALLU\nPARTNER_LUS=HOSTLU\nMODES=#INTER\n";
  const std::string echo_only = node_head + "HOST_TPS=ECHOTP\n[TP ECHOTP]\nKIND=echo\n";
  // The two configurations differ only by the PLAYTP host TP, which replays the file just written.
  const std::string with_replay = node_head + "HOST_TPS=ECHOTP,PLAYTP\n[TP ECHOTP]\nKIND=echo\n" +
                                  "[TP PLAYTP]\nKIND=replay\nFILE=" + path + "\n";
  std::vector<double> echo_start_s;
  std::vector<double> replay_start_s;
  for (int round = 0; round < load_rounds; ++round) {
    echo_start_s.push_back(start_node(echo_only));
    replay_start_s.push_back(start_node(with_replay));
  }

  test_node node;
  // This node stays up for all conversation rounds and hosts both TPs, so echo and replay run
  // against the same process.
  if (!node.start(APPCNODE_PATH, with_replay)) {
    std::fprintf(stderr, "appcnode did not start\n");
    return 1;
  }
  WinAPPCStartup(winappc_version_requested, nullptr);
  test_tp_id tp = tp_of(run_tp_started("LOCALLU", "NETGATE"));
  // Fixed seed, so each run draws the same sequence; one generator serves both TPs, so each
  // conversation takes the next number.
  std::mt19937 pick(2024);
  unsigned char buffer[512];
  bool all_replied = true;
  auto conversations = [&](const char* tp_name) {
    auto start = clock_type::now();
    for (int i = 0; i < conversations_per_round; ++i) {
      const replay_entry& entry = entries[pick() % entry_count];
      std::uint32_t id = run_allocate(tp, "HOSTLU", tp_name, "#INTER", AP_NONE).allocate.conv_id;
      run_send_data(tp, id, std::string(entry.request.begin(), entry.request.end()));
      vcb_block received = run_receive(tp, id, sizeof buffer, buffer);
      // The first letter picks the expectation: ECHOTP must send back the request, PLAYTP the
      // recorded reply.
      const bool echo = tp_name[0] == 'E';
      const std::vector<unsigned char>& expected = echo ? entry.request : entry.reply;
      // equal only checks that the buffer begins with the expected bytes, dlen that nothing more
      // came; one failed conversation keeps all_replied false for the rest of the run.
      all_replied = all_replied && received.header.primary_rc == AP_DEALLOC_NORMAL &&
                    std::equal(expected.begin(), expected.end(), buffer) &&
                    received.rcvwait.dlen == expected.size();
    }
    return seconds_since(start) * 1e6 / conversations_per_round;
  };
  // Warm-up timings are dropped, but these rounds still advance pick and count toward all_replied.
  conversations("ECHOTP");  // warm-up
  conversations("PLAYTP");
  std::vector<double> echo_us;
  std::vector<double> replay_us;
  for (int round = 0; round < conversation_rounds; ++round) {
    // Even rounds run echo first and odd rounds replay first, so neither TP always has the first
    // turn.
    if (round % 2 == 0) {
      echo_us.push_back(conversations("ECHOTP"));
      replay_us.push_back(conversations("PLAYTP"));
    } else {
      replay_us.push_back(conversations("PLAYTP"));
      echo_us.push_back(conversations("ECHOTP"));
    }
  }
  WinAPPCCleanup();
  node.stop();
  // The file goes before the reply check, so on this path it is removed whether or not every
  // conversation matched.
  std::remove(path.c_str());
  if (!all_replied) {
    std::fprintf(stderr, "a conversation was not answered as recorded\n");
    return 1;
  }

  std::printf("replay file: %zu entries, %zu bytes (medians of %d rounds)\n", entry_count,
              file_bytes, load_rounds);
  std::printf("  read the bytes            %8.1f ms\n", median(read_s) * 1e3);
  std::printf("  parse and index           %8.1f ms   (x%.1f the read)\n", median(load_s) * 1e3,
              median(load_s) / median(read_s));
  std::printf("  node start, echo TP only  %8.1f ms\n", median(echo_start_s) * 1e3);
  std::printf("  node start, with the file %8.1f ms   (x%.2f)\n", median(replay_start_s) * 1e3,
              median(replay_start_s) / median(echo_start_s));
  std::printf("conversations (allocate, send 64 bytes, receive), medians of %d rounds of %d:\n",
              conversation_rounds, conversations_per_round);
  std::printf("  echo TP                   %8.1f us\n", median(echo_us));
  std::printf("  replay TP (128-byte reply)%8.1f us   (x%.2f the echo TP)\n", median(replay_us),
              median(replay_us) / median(echo_us));
  return 0;
}
