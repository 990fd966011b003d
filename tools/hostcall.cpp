// hostcall: the host's side of a replay file recorded from hostgate.log. For each entry it
// starts a conversation to a local TP (hostgate) through the APPC node, sends the recorded
// host message, receives the reply until the conversation ends and compares it with the
// recorded reply.
//
// Usage: hostcall FILE --tp LOCAL_TP [--lu LU] [--mode MODE] [--timeout SECONDS]
//   --lu       the LU alias for TP_STARTED and the allocation (default LOCALLU)
//   --mode     the mode name (default #INTER)
//   --timeout  how long each reply may take (default 30): a conversation without a reply by
//              then (hostgate answers nothing to a transaction code it cannot route) is
//              abended and counted as failed
// Output: a line per difference, "entry N (SOURCE) offset O: recorded HEX, replied HEX" (a
// run of differing bytes; a reply longer or shorter than recorded shows the bytes one of them
// has beyond the other), a line per failed conversation, then the summary.
// Exit codes: 0 every reply as recorded, 1 a difference or a failed conversation, 2 usage, a
// replay file that cannot be read, or no APPC node to talk to.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appc/trace.h"
#include "appc/verbs.h"
#include "appcnode/replay_file.h"
#include "platform/run_flag.h"

namespace {

constexpr const char* usage =
    "usage: hostcall FILE --tp LOCAL_TP [--lu LU] [--mode MODE] [--timeout SECONDS]\n";
constexpr std::size_t shown_bytes = 32;    // of one difference
constexpr int differences_per_entry = 20;  // lines, then a count of the rest
constexpr char own_tp_name[] = "HOSTCALL";

struct options {
  std::string file;
  std::string tp;
  std::string lu = "LOCALLU";
  std::string mode = "#INTER";
  int timeout_s = 30;
};

bool parse_options(int argc, char** argv, options& parsed) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option.substr(0, 2) != "--") {
      if (!parsed.file.empty()) return false;
      parsed.file = option;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (option == "--tp") {
      parsed.tp = value;
    } else if (option == "--lu") {
      parsed.lu = value;
    } else if (option == "--mode") {
      parsed.mode = value;
    } else if (option == "--timeout") {
      char* end = nullptr;
      long seconds = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) return false;
      parsed.timeout_s = static_cast<int>(seconds);
    } else {
      return false;
    }
  }
  return !parsed.file.empty() && !parsed.tp.empty();
}

std::string hex(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t to) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = from; i < to && i < from + shown_bytes; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  if (to - from > shown_bytes) text += "... (" + std::to_string(to - from) + " bytes)";
  return text;
}

// Writes the differences of the entry; true when there are none.
bool compare(std::size_t number, const replay_entry& entry,
             const std::vector<unsigned char>& reply) {
  const std::vector<unsigned char>& recorded = entry.reply;
  const std::size_t common = std::min(recorded.size(), reply.size());
  int lines = 0;
  int more = 0;
  auto report = [&](std::size_t offset, const std::string& what) {
    if (lines++ < differences_per_entry) {
      std::printf("entry %zu (%s) offset %zu: %s\n", number, entry.source.c_str(), offset,
                  what.c_str());
    } else {
      ++more;
    }
  };
  for (std::size_t i = 0; i < common;) {
    if (recorded[i] == reply[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < common && recorded[end] != reply[end]) ++end;
    report(i, "recorded " + hex(recorded, i, end) + ", replied " + hex(reply, i, end));
    i = end;
  }
  if (recorded.size() > common) {
    report(common, "recorded " + std::to_string(recorded.size() - common) +
                       " more bytes: " + hex(recorded, common, recorded.size()));
  } else if (reply.size() > common) {
    report(common, "replied " + std::to_string(reply.size() - common) +
                       " more bytes: " + hex(reply, common, reply.size()));
  }
  if (more > 0)
    std::printf("entry %zu (%s): %d more differences\n", number, entry.source.c_str(), more);
  return lines == 0;
}

// Ends the wait of the verb in progress once the time is up, by the stop request the client
// library honours; disarmed when the reply came first.
class reply_timer {
 public:
  explicit reply_timer(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
            expired_ = true;
            run_flag_clear();
          }
        }) {}
  ~reply_timer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  bool expired() const { return expired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

enum class outcome { replied, failed, stopped };

// One conversation: the reply, or why there is none.
outcome converse(const options& opts, const unsigned char* tp_id, const replay_entry& entry,
                 std::vector<unsigned char>& reply, std::string& failure) {
  static unsigned char buffer[65535];
  std::uint32_t conv_id = 0;
  std::uint16_t rc = appc_mc_allocate(&conv_id, tp_id, opts.lu.c_str(), opts.tp.c_str(),
                                      opts.mode.c_str(), AP_NONE);
  std::vector<unsigned char> request = entry.request;
  if (rc == AP_OK) {
    rc = appc_mc_send_data(conv_id, tp_id, request.data(),
                           static_cast<std::uint16_t>(request.size()));
  }
  bool expired = false;
  while (rc == AP_OK) {
    std::uint16_t length = 0;
    std::uint16_t what = 0;
    {
      reply_timer timer(opts.timeout_s);
      rc = appc_mc_receive_and_wait(conv_id, tp_id, sizeof buffer, buffer, &length, &what);
      expired = timer.expired();
    }
    reply.insert(reply.end(), buffer, buffer + length);
    if (rc == AP_DEALLOC_NORMAL) return outcome::replied;
    if (rc == AP_OK && (what == AP_SEND || what == AP_DATA_COMPLETE_SEND)) {
      appc_mc_deallocate_flush(conv_id, tp_id);
      return outcome::replied;
    }
  }
  if (rc == AP_CANCELLED) {
    run_flag_install();
    appc_mc_deallocate_abend(conv_id, tp_id);
    if (!expired) return outcome::stopped;
    failure = "no reply within " + std::to_string(opts.timeout_s) + " seconds";
    return outcome::failed;
  }
  failure = std::string("the conversation failed: ") + rc1_name(rc);
  return outcome::failed;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (!parse_options(argc, argv, opts)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<replay_entry> entries;
  std::string error;
  if (!replay_read(opts.file, entries, error)) {
    std::fprintf(stderr, "hostcall: %s\n", error.c_str());
    return 2;
  }
  run_flag_install();
  appc_startup();
  unsigned char* tp_id = nullptr;
  std::uint16_t rc = appc_tp_started(&tp_id, opts.lu.c_str(), own_tp_name);
  if (rc != AP_OK) {
    std::fprintf(stderr, "hostcall: TP_STARTED on LU %s: %s\n", opts.lu.c_str(), rc1_name(rc));
    appc_cleanup();
    return 2;
  }
  std::size_t matched = 0;
  std::size_t differed = 0;
  std::size_t failed = 0;
  std::size_t number = 0;
  for (const replay_entry& entry : entries) {
    ++number;
    std::vector<unsigned char> reply;
    std::string failure;
    outcome result = converse(opts, tp_id, entry, reply, failure);
    if (result == outcome::stopped) {
      std::printf("entry %zu (%s): stopped\n", number, entry.source.c_str());
      break;
    }
    if (result == outcome::failed) {
      std::printf("entry %zu (%s): %s\n", number, entry.source.c_str(), failure.c_str());
      ++failed;
    } else if (compare(number, entry, reply)) {
      ++matched;
    } else {
      ++differed;
    }
  }
  appc_tp_ended(tp_id);
  appc_cleanup();
  std::free(tp_id);
  std::printf("hostcall: %zu entries: %zu replied as recorded, %zu differed, %zu failed%s\n",
              entries.size(), matched, differed, failed,
              matched + differed + failed < entries.size() ? ", the rest not sent" : "");
  return matched == entries.size() ? 0 : 1;
}
