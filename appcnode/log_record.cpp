#include "appcnode/log_record.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum class service { unknown, netgate, hostgate };

// Where the conversation in hand stands; idle between conversations.
enum class phase {
  idle,
  // netgate
  allocated,  // appc_mc_allocate() seen, waiting for the receive
  receiving,  // appc_mc_recv_and_wait() seen, waiting for the reply dump
  // hostgate
  attaching,          // appc_receive_allocate() seen, its RC1 decides whether a conversation came
  attached,           // waiting for appc_mc_receive_and_wait()
  receiving_message,  // the receive's trace, then a timestamp, then the message dump
  routed,             // message in hand, waiting for the reply dump or a failure
  replied,            // reply in hand, waiting for appc_mc_send_data()
  sending,            // its RC1 decides
  sent,               // waiting for "READY."
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An asctime line of any day: "Sun Dec 13 02:03:50 2026" (the day may have a leading blank).
bool is_timestamp(std::string_view line) {
  if (line.size() != 24) return false;
  constexpr std::string_view shape = "aaa aaa dd dd:dd:dd dddd";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    switch (shape[i]) {
      case 'a':
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        break;
      case 'd':
        if (!is_digit(c) && !(i == 8 && c == ' ')) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_dump(std::string_view line, std::vector<unsigned char>& bytes) {
  if (line.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(line.size() / 2);
  for (std::size_t i = 0; i < line.size(); i += 2) {
    int high = hex_value(line[i]);
    int low = hex_value(line[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// The hexadecimal value of 1 to 8 digits after the prefix ("RC1 : 0300 ..."), or -1.
long hex_field(std::string_view line, std::string_view prefix) {
  if (!starts_with(line, prefix)) return -1;
  constexpr std::size_t most_digits = 8;
  long value = 0;
  std::size_t digits = 0;
  for (std::size_t i = prefix.size(); i < line.size() && hex_value(line[i]) >= 0; ++i) {
    if (++digits > most_digits) return -1;
    value = value * 16 + hex_value(line[i]);
  }
  return digits == 0 ? -1 : value;
}

constexpr std::string_view netgate_heading = "*** GATEWAY SNA-TCP: TALK ***";
constexpr std::string_view hostgate_heading = "*** GATEWAY SNA-TCP: LISTEN ***";
constexpr std::array<std::string_view, 3> netgate_only = {
    "appc_mc_recv_and_wait()", "Esperando conexion TCP ...", "Conexion aceptada."};
constexpr std::array<std::string_view, 3> hostgate_only = {"appc_receive_allocate()",
                                                           "NO REABRIR CONVERSACION.", "READY."};
constexpr long ap_ok = 0x0000;
constexpr long ap_allocation_error = 0x0300;

class log_parser {
 public:
  log_parser(const std::string& name, std::vector<replay_entry>& entries, record_counts& counts)
      : name_(name), entries_(entries), counts_(counts) {}

  bool parse(std::string_view text, std::string& error) {
    kind_ = first_service(text);
    if (kind_ == service::unknown) {
      error = name_ + ":1: neither a netgate nor a hostgate log (no line that either writes)";
      return false;
    }
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++line_;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (!take(line, error)) return false;
    }
    close(false);
    return true;
  }

 private:
  static service first_service(std::string_view text) {
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (line == netgate_heading) return service::netgate;
      if (line == hostgate_heading) return service::hostgate;
      for (std::string_view marker : netgate_only) {
        if (line == marker) return service::netgate;
      }
      for (std::string_view marker : hostgate_only) {
        if (line == marker) return service::hostgate;
      }
    }
    return service::unknown;
  }

  // Ends the conversation in hand, if any: recorded when complete, else skipped as cut.
  void close(bool complete) {
    if (phase_ == phase::idle || phase_ == phase::attaching || phase_ == phase::attached) {
      if (phase_ == phase::attached && !complete) ++counts_.cut;
    } else if (complete) {
      entries_.push_back(replay_entry{name_ + ":" + std::to_string(start_line_),
                                      std::move(request_), std::move(reply_)});
      ++counts_.entries;
    } else {
      ++counts_.cut;
    }
    phase_ = phase::idle;
    request_.clear();
    reply_.clear();
  }

  void skip(std::size_t& reason) {
    ++reason;
    phase_ = phase::idle;
    request_.clear();
    reply_.clear();
  }

  void begin(std::size_t line) {
    ++counts_.conversations;
    start_line_ = line;
  }

  bool take_dump(std::string_view line, std::vector<unsigned char>& bytes, std::string& error) {
    if (parse_dump(line, bytes)) return true;
    error = name_ + ":" + std::to_string(line_) + ": the dump after \"" + dump_marker_ +
            "\" is not hexadecimal";
    return false;
  }

  bool take(std::string_view line, std::string& error) {
    if (line == netgate_heading || line == hostgate_heading) {
      close(false);
      kind_ = line == netgate_heading ? service::netgate : service::hostgate;
      pending_ = nullptr;
      return true;
    }
    if (pending_ != nullptr) {
      std::vector<unsigned char>* target = pending_;
      pending_ = nullptr;
      // The echo of a request (REQ) may hold a marker line of its own: a request dump is
      // only taken from a marker followed by hexadecimal digits, and the real one follows.
      if (target == &candidate_ && !parse_dump(line, candidate_)) {
        candidate_.clear();
        return true;
      }
      if (!take_dump(line, *target, error)) return false;
      if (target == &reply_ && phase_ == phase::receiving) return netgate_replied();
      return true;
    }
    return kind_ == service::netgate ? netgate_line(line) : hostgate_line(line, error);
  }

  void expect_dump(std::string_view marker, std::vector<unsigned char>& target) {
    dump_marker_ = marker;
    pending_ = &target;
  }

  bool netgate_line(std::string_view line) {
    if (line == "Conexion aceptada.") {
      close(false);
      candidate_.clear();
    } else if (line == "ASCII:" || line == "EBCDIC:") {
      if (phase_ == phase::idle) {
        expect_dump(line, candidate_);
      } else if (phase_ == phase::receiving && line == "EBCDIC:") {
        expect_dump(line, reply_);
      }
    } else if (line == "appc_mc_allocate()") {
      close(false);
      begin(line_);
      phase_ = phase::allocated;
      request_ = std::move(candidate_);
      candidate_.clear();
      host_rc_ = -1;
      normal_end_ = false;
    } else if (line == "appc_mc_recv_and_wait()" && phase_ == phase::allocated) {
      phase_ = phase::receiving;
    } else if (phase_ == phase::receiving) {
      if (line == "CIERRE REMOTO OK.") normal_end_ = true;
      if (host_rc_ < 0) host_rc_ = hex_field(line, "RC1 : ");
    }
    return true;
  }

  bool netgate_replied() {
    if (normal_end_) {
      close(true);
    } else {
      skip(host_rc_ == ap_allocation_error ? counts_.refused : counts_.failed);
    }
    return true;
  }

  bool hostgate_line(std::string_view line, std::string& error) {
    if (line == "appc_receive_allocate()") {
      close(false);
      phase_ = phase::attaching;
      attach_line_ = line_;
      return true;
    }
    long rc1 = hex_field(line, "RC1 : ");
    switch (phase_) {
      case phase::attaching:
        if (rc1 == ap_ok) {
          begin(attach_line_);
          phase_ = phase::attached;
        } else if (rc1 >= 0) {
          phase_ = phase::idle;
        }
        break;
      case phase::attached:
        if (line == "appc_mc_receive_and_wait()") {
          phase_ = phase::receiving_message;
          message_rc_ = -1;
          message_size_ = -1;
          after_timestamp_ = 0;
        }
        break;
      case phase::receiving_message:
        if (after_timestamp_ == 1) {
          after_timestamp_ = 2;  // the empty line that follows every timestamp
        } else if (after_timestamp_ == 2) {
          if (!take_dump(line, request_, error)) return false;
          if (static_cast<long>(request_.size()) != message_size_) {
            error = name_ + ":" + std::to_string(line_) + ": the dump holds " +
                    std::to_string(request_.size()) + " bytes, the receive reported " +
                    std::to_string(message_size_);
            return false;
          }
          phase_ = phase::routed;
        } else if (message_rc_ < 0 && rc1 >= 0) {
          message_rc_ = rc1;
          if (rc1 != ap_ok) skip(counts_.failed);
        } else if (message_size_ < 0 && starts_with(line, "SIZE: ")) {
          message_size_ = std::strtol(std::string(line.substr(6)).c_str(), nullptr, 10);
        } else if (message_size_ >= 0 && is_timestamp(line)) {
          dump_marker_ = "the message received";
          after_timestamp_ = 1;
        }
        break;
      case phase::routed:
        if (line == "Transaccion desconocida.") {
          skip(counts_.refused);
        } else if (line == "TCP unable to connect" || starts_with(line, "getaddrinfo failed:")) {
          skip(counts_.failed);
        } else if (line == "EBCDIC:") {
          expect_dump(line, reply_);
          phase_ = phase::replied;
        }
        break;
      case phase::replied:
        if (line == "appc_mc_send_data()") phase_ = phase::sending;
        break;
      case phase::sending:
        if (rc1 == ap_ok) {
          phase_ = phase::sent;
        } else if (rc1 >= 0) {
          skip(counts_.failed);
        }
        break;
      case phase::sent:
        if (line == "READY.") close(true);
        break;
      default:
        break;
    }
    return true;
  }

  const std::string& name_;
  std::vector<replay_entry>& entries_;
  record_counts& counts_;
  service kind_ = service::unknown;
  phase phase_ = phase::idle;
  std::size_t line_ = 0;
  std::size_t start_line_ = 0;
  std::size_t attach_line_ = 0;
  std::vector<unsigned char> candidate_;  // netgate: the last request dump before allocating
  std::vector<unsigned char> request_;
  std::vector<unsigned char> reply_;
  std::vector<unsigned char>* pending_ = nullptr;  // the next line is a dump for this
  std::string dump_marker_;
  long host_rc_ = -1;
  bool normal_end_ = false;
  long message_rc_ = -1;
  long message_size_ = -1;
  int after_timestamp_ = 0;
};

void print_counts(const char* what, const record_counts& counts) {
  std::printf("%s: %zu conversations, %zu entries; skipped %zu failed, %zu refused, %zu cut\n",
              what, counts.conversations, counts.entries, counts.failed, counts.refused,
              counts.cut);
}

constexpr const char* record_usage = "usage: appcnode record LOG... -o FILE\n";

}  // namespace

bool record_log(std::string_view text, const std::string& name, std::vector<replay_entry>& entries,
                record_counts& counts, std::string& error) {
  log_parser parser(name, entries, counts);
  return parser.parse(text, error);
}

int record_main(int argc, char** argv) {
  std::vector<std::string> logs;
  std::string output;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && output.empty()) {
      output = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fputs(record_usage, stderr);
      return 1;
    } else {
      logs.push_back(argv[i]);
    }
  }
  if (logs.empty() || output.empty()) {
    std::fputs(record_usage, stderr);
    return 1;
  }
  std::vector<replay_entry> entries;
  record_counts total;
  std::string heading = "appcnode replay file, recorded from";
  for (const std::string& log : logs) {
    std::string text;
    std::string error;
    record_counts counts;
    if (!read_file_text(log, record_log_limit, text, error) ||
        !record_log(text, log, entries, counts, error)) {
      std::fprintf(stderr, "appcnode record: %s; nothing written to %s\n", error.c_str(),
                   output.c_str());
      return 2;
    }
    print_counts(log.c_str(), counts);
    total.conversations += counts.conversations;
    total.entries += counts.entries;
    total.failed += counts.failed;
    total.refused += counts.refused;
    total.cut += counts.cut;
    heading += " " + log;
  }
  heading +=
      "\n  entry LOG:LINE  one conversation, recorded where the log starts it"
      "\n  > HEX           the request as it crossed the conversation"
      "\n  < HEX           the reply";
  std::string error;
  if (!write_file_replacing(output, replay_format(entries, heading), error)) {
    std::fprintf(stderr, "appcnode record: cannot write %s\n", error.c_str());
    return 2;
  }
  print_counts("total", total);
  std::printf("%zu entries written to %s\n", total.entries, output.c_str());
  return 0;
}
