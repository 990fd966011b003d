#include "appcnode/log_record.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "appc/trace.h"
#include "gateway/log_markers.h"

namespace {

// --- The services' lines as the recorder reads them

// A text marker as a line of the log shows it once trailing blanks are taken off.
constexpr std::string_view text_of(std::string_view marker) {
  while (!marker.empty() && marker.back() == ' ') marker.remove_suffix(1);
  return marker;
}

// A printf format taken apart at its first conversion: the text before it and the text after
// it (which may hold further conversions), without the line ends around the line.
struct format_parts {
  std::string_view before;
  std::string_view after;
};

// string_view::find by index: the library's find compares a pointer into the marker with null,
// which the sanitizer build does not take as a constant expression.
constexpr std::size_t index_of(std::string_view text, char wanted) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == wanted) return at;
  }
  return std::string_view::npos;
}

constexpr format_parts split_format(std::string_view format) {
  while (!format.empty() && format.front() == '\n') format.remove_prefix(1);
  while (!format.empty() && format.back() == '\n') format.remove_suffix(1);
  const std::size_t percent = index_of(format, '%');
  if (percent == std::string_view::npos) return {format, {}};
  std::size_t letter = percent + 1;
  while (letter < format.size() &&
         index_of("-+ #0123456789.*hl", format[letter]) != std::string_view::npos) {
    ++letter;
  }
  return {format.substr(0, percent), format.substr(letter + 1)};
}

constexpr format_parts request_echo = split_format(netgate_request_echo);
constexpr format_parts reply_echo = split_format(netgate_reply_echo);
constexpr format_parts data_echo = split_format(trace_received_data);
constexpr format_parts server_reply_echo = split_format(hostgate_reply_echo);
constexpr format_parts received_count = split_format(netgate_received_count);
constexpr format_parts size_count = split_format(trace_received_size);
constexpr format_parts server_reply_count = split_format(hostgate_reply_count);
constexpr format_parts route_code = split_format(hostgate_route);
constexpr format_parts route_port = split_format(route_code.after);
constexpr std::string_view primary_rc = split_format(trace_primary_rc).before;
constexpr std::string_view lookup_failed = split_format(log_lookup_failed).before;

// How every echo ends.
constexpr std::string_view echo_end_lf = "]\n";
constexpr std::string_view echo_end_crlf = "]\r\n";

// The route line's code: at most four bytes, each shown as two in a CRLF log.
constexpr std::size_t route_code_most = 2 * 4;

// What the reader relies on: an echo is its prefix, the bytes, "]" and the line end; a count
// line is a prefix, the decimal count and a fixed rest; the first place within reach of the
// route line's code where the port's text matches is where the code ends (its first
// character does not come back within that reach).
static_assert(!request_echo.before.empty() && request_echo.after == echo_end_lf.substr(0, 1));
static_assert(!reply_echo.before.empty() && reply_echo.after == echo_end_lf.substr(0, 1));
static_assert(!data_echo.before.empty() && data_echo.after == echo_end_lf.substr(0, 1));
static_assert(!server_reply_echo.before.empty() &&
              server_reply_echo.after == echo_end_lf.substr(0, 1));
static_assert(!received_count.before.empty() && !size_count.before.empty() &&
              !server_reply_count.before.empty());
static_assert(!route_code.before.empty() && route_port.before.size() > route_code_most &&
              index_of(route_port.before.substr(1, route_code_most), route_port.before.front()) ==
                  std::string_view::npos);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An asctime line of any day: "Sun Dec 13 02:03:50 2026" (the day may have a leading blank).
bool is_timestamp(std::string_view line) {
  constexpr std::string_view shape = "aaa aaa dd dd:dd:dd dddd";
  if (line.size() != shape.size()) return false;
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
  bytes.clear();
  if (line.size() % 2 != 0) return false;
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

// The count of a count line: its text before, 1 to 9 decimal digits, its text after; or -1.
long count_field(std::string_view line, const format_parts& format) {
  if (!starts_with(line, format.before)) return -1;
  constexpr std::size_t most_digits = 9;
  std::size_t digits = 0;
  long value = 0;
  for (std::size_t i = format.before.size(); i < line.size() && is_digit(line[i]); ++i) {
    if (++digits > most_digits) return -1;
    value = value * 10 + (line[i] - '0');
  }
  if (digits == 0 || line.substr(format.before.size() + digits) != format.after) return -1;
  return value;
}

// --- The log a line at a time, message bytes passed over

// What the reader hands on: a line the service wrote, or a dump (a hexadecimal line with its
// rendering), read with the line that announced it.
enum class item { line, dump, end };
enum class dump_kind { ascii, ebcdic, message };

// An echo that may begin the next line: its prefix and the count of bytes it shows.
struct expected_echo {
  std::string_view prefix;
  long count = -1;
  bool armed() const { return count >= 0; }
};

class log_reader {
 public:
  explicit log_reader(std::string_view text) : text_(text) {}

  // The next item; false with what is wrong in error (line_number() names the line). At the
  // end of the text the item is end; a line, dump or echo that the end cuts is not read.
  bool next(item& kind, std::string& error) {
    for (;;) {
      if (at_ >= text_.size()) {
        kind = item::end;
        return true;
      }
      line_number_ = next_line_;
      echo_outcome echo = pass_echo(error);
      if (echo == echo_outcome::broken) return false;
      if (echo == echo_outcome::cut) {
        at_ = text_.size();
        continue;
      }
      if (echo == echo_outcome::passed) continue;
      bool ended = false;
      line_ = take_line(ended);
      if (!ended) {
        // The text ends inside the line (a copy taken while the service wrote it): what the
        // line would have said is not known.
        continue;
      }
      if (dump_next_) {
        dump_next_ = false;
        if (restarted_inside(line_)) {
          // The service stopped in the middle of the dump and a new run began on its line.
          line_ = line_.substr(line_.size() - timestamp_size);
          kind = note_line();
          return true;
        }
        if (!parse_dump(line_, dump_)) {
          error = "the dump after \"" + std::string(dump_name_) + "\" is not hexadecimal";
          return false;
        }
        bool rendering_ended = false;
        take_line(rendering_ended);  // printable characters only: nothing to read in it
        reply_echo_ = {reply_echo.before, static_cast<long>(dump_.size())};
        if (dump_kind_ == dump_kind::message) route_next_ = true;
        kind = item::dump;
        return true;
      }
      kind = note_line();
      return true;
    }
  }

  std::string_view line() const { return line_; }
  std::size_t line_number() const { return line_number_; }
  const std::vector<unsigned char>& dump() const { return dump_; }
  dump_kind dump_of() const { return dump_kind_; }

 private:
  enum class echo_outcome { none, passed, cut, broken };
  static constexpr std::size_t timestamp_size = 24;

  // The next line without its line end and trailing blanks; ended: it had a line end. Notes
  // whether that end was CRLF: the echoes after it were written the same way.
  std::string_view take_line(bool& ended) {
    const std::size_t end = text_.find('\n', at_);
    ended = end != std::string_view::npos;
    std::string_view line = text_.substr(at_, ended ? end - at_ : std::string_view::npos);
    at_ = ended ? end + 1 : text_.size();
    if (ended) ++next_line_;
    crlf_ = ended && !line.empty() && line.back() == '\r';
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line;
  }

  static bool restarted_inside(std::string_view line) {
    if (line.size() < timestamp_size || !is_timestamp(line.substr(line.size() - timestamp_size))) {
      return false;
    }
    for (char c : line.substr(0, line.size() - timestamp_size)) {
      if (hex_value(c) < 0) return false;
    }
    return true;
  }

  // A line the service wrote: sets up what the next lines hold.
  item note_line() {
    const expected_echo none;
    next_echo_ = none;
    if (line_ == netgate_heading || line_ == hostgate_heading) {
      reply_echo_ = none;
      message_after_ = 0;
    } else if (line_ == text_of(log_ascii_dump) || line_ == text_of(log_ebcdic_dump)) {
      dump_next_ = true;
      dump_kind_ = line_ == text_of(log_ascii_dump) ? dump_kind::ascii : dump_kind::ebcdic;
      dump_name_ = line_;
    } else if (long count = count_field(line_, received_count); count >= 0) {
      next_echo_ = {request_echo.before, count};
    } else if (long size = count_field(line_, size_count); size >= 0) {
      next_echo_ = {data_echo.before, size};
    } else if (long reply = count_field(line_, server_reply_count); reply >= 0) {
      next_echo_ = {server_reply_echo.before, reply};
    }
    // hostgate: the receive's trace, a timestamp and its empty line, then the message's dump.
    if (line_ == hostgate_receive) {
      message_after_ = 1;
    } else if (message_after_ == 1 && is_timestamp(line_)) {
      message_after_ = 2;
    } else if (message_after_ == 2) {
      message_after_ = 0;
      dump_next_ = true;
      dump_kind_ = dump_kind::message;
      dump_name_ = "the message received";
    }
    return item::line;
  }

  // Passes over an echo that begins at the current place, if one may.
  echo_outcome pass_echo(std::string& error) {
    const std::string_view rest = text_.substr(at_);
    if (route_next_) {
      route_next_ = false;
      if (starts_with(rest, route_code.before)) return pass_route(rest, error);
    }
    expected_echo echo = next_echo_;
    next_echo_ = expected_echo{};
    if (!echo.armed() || !starts_with(rest, echo.prefix)) {
      echo = reply_echo_;
      if (!echo.armed() || !starts_with(rest, echo.prefix)) return echo_outcome::none;
      reply_echo_ = expected_echo{};
    }
    std::size_t at = echo.prefix.size();
    std::size_t lines = 0;
    for (long byte = 0; byte < echo.count; ++byte) {
      if (at >= rest.size() || (crlf_ && rest[at] == '\r' && at + 1 == rest.size())) {
        return echo_outcome::cut;
      }
      if (crlf_ && rest[at] == '\r' && rest[at + 1] == '\n') ++at;
      if (rest[at] == '\n') ++lines;
      ++at;
    }
    return finish_echo(rest, at, lines, echo.prefix, error);
  }

  // The route line: its code is found by the port's text that follows it within reach.
  echo_outcome pass_route(std::string_view rest, std::string& error) {
    const std::size_t code = route_code.before.size();
    const std::size_t port =
        rest.substr(code, route_code_most + route_port.before.size()).find(route_port.before);
    if (port == std::string_view::npos) {
      if (rest.size() < code + route_code_most + route_port.before.size()) {
        return echo_outcome::cut;
      }
      error = "the transaction code after \"" + std::string(route_code.before) +
              "\" is longer than four bytes";
      return echo_outcome::broken;
    }
    std::size_t lines = 0;
    for (char c : rest.substr(code, port)) lines += c == '\n' ? 1 : 0;
    const std::size_t end = rest.find('\n', code + port);
    if (end == std::string_view::npos) return echo_outcome::cut;
    crlf_ = rest[end - 1] == '\r';
    at_ += end + 1;
    next_line_ += lines + 1;
    return echo_outcome::passed;
  }

  // After the echo's bytes: "]" and the line end.
  echo_outcome finish_echo(std::string_view rest, std::size_t at, std::size_t lines,
                           std::string_view prefix, std::string& error) {
    const std::string_view after = rest.substr(at);
    for (std::string_view ending : {echo_end_lf, echo_end_crlf}) {
      if (starts_with(after, ending)) {
        at_ += at + ending.size();
        next_line_ += lines + 1;
        return echo_outcome::passed;
      }
      if (after.size() < ending.size() && starts_with(ending, after)) return echo_outcome::cut;
    }
    error = "the message after \"" + std::string(prefix) +
            "\" does not end where the log's count of its bytes says";
    return echo_outcome::broken;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t next_line_ = 1;
  std::size_t line_number_ = 1;
  std::string_view line_;
  bool crlf_ = false;
  // What the lines written so far say of the next ones.
  expected_echo next_echo_;   // REQ, DATA or rsp: on the next line only
  expected_echo reply_echo_;  // RSP: after the dump of the reply, a few lines on
  bool route_next_ = false;   // hostgate's route line may follow the message's dump
  int message_after_ = 0;     // hostgate: 1 after the receive, 2 after the timestamp
  bool dump_next_ = false;
  dump_kind dump_kind_ = dump_kind::ascii;
  std::string_view dump_name_;
  std::vector<unsigned char> dump_;
};

// --- The conversations of either service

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
  receiving_message,  // the receive's trace, then the message's dump
  routed,             // message in hand, waiting for the reply dump or a failure
  replied,            // reply in hand, waiting for appc_mc_send_data()
  sending,            // its RC1 decides
  sent,               // waiting for "READY."
};

constexpr std::string_view netgate_only[] = {netgate_receive, netgate_waiting, netgate_accepted};
constexpr std::string_view hostgate_only[] = {hostgate_receive_allocate, hostgate_no_reopen,
                                              hostgate_ready};
constexpr long ap_ok = 0x0000;
constexpr long ap_allocation_error = 0x0300;

bool is_one_of(std::string_view line, std::span<const std::string_view> markers) {
  for (std::string_view marker : markers) {
    if (line == marker) return true;
  }
  return false;
}

class log_parser {
 public:
  log_parser(const std::string& name, std::vector<replay_entry>& entries, record_counts& counts)
      : name_(name), entries_(entries), counts_(counts) {}

  bool parse(std::string_view text, std::string& error) {
    if (!first_service(text, error)) return false;
    log_reader reader(text);
    item kind = item::line;
    while (reader.next(kind, error)) {
      if (kind == item::end) {
        close(false);
        return true;
      }
      line_ = reader.line_number();
      if (kind == item::dump) {
        if (!take_dump(reader, error)) return false;
      } else {
        take_line(reader.line());
      }
    }
    error = at_line(reader.line_number()) + error;
    return false;
  }

 private:
  std::string at_line(std::size_t line) const { return name_ + ":" + std::to_string(line) + ": "; }

  // The service of the log's first heading, or of its first line that only one writes.
  bool first_service(std::string_view text, std::string& error) {
    log_reader reader(text);
    item kind = item::line;
    while (reader.next(kind, error) && kind != item::end) {
      if (kind != item::line) continue;
      std::string_view line = reader.line();
      if (line == netgate_heading || is_one_of(line, netgate_only)) {
        kind_ = service::netgate;
      } else if (line == hostgate_heading || is_one_of(line, hostgate_only)) {
        kind_ = service::hostgate;
      } else {
        continue;
      }
      return true;
    }
    if (kind != item::end) {
      error = at_line(reader.line_number()) + error;
    } else {
      error = at_line(1) + "neither a netgate nor a hostgate log (no line that either writes)";
    }
    return false;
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

  void take_line(std::string_view line) {
    if (line == netgate_heading || line == hostgate_heading) {
      close(false);
      kind_ = line == netgate_heading ? service::netgate : service::hostgate;
      return;
    }
    if (kind_ == service::netgate) {
      netgate_line(line);
    } else {
      hostgate_line(line);
    }
  }

  bool take_dump(const log_reader& reader, std::string& error) {
    const std::vector<unsigned char>& bytes = reader.dump();
    if (kind_ == service::netgate) {
      if (phase_ == phase::idle && reader.dump_of() != dump_kind::message) {
        candidate_ = bytes;  // EBCDIC when translated, after the ASCII one
      } else if (phase_ == phase::receiving && reader.dump_of() == dump_kind::ebcdic) {
        reply_ = bytes;
        netgate_replied();
      }
      return true;
    }
    if (phase_ == phase::receiving_message && reader.dump_of() == dump_kind::message) {
      if (static_cast<long>(bytes.size()) != message_size_) {
        error = at_line(line_) + "the dump holds " + std::to_string(bytes.size()) +
                " bytes, the receive reported " + std::to_string(message_size_);
        return false;
      }
      request_ = bytes;
      phase_ = phase::routed;
    } else if (phase_ == phase::routed && reader.dump_of() == dump_kind::ebcdic) {
      reply_ = bytes;
      phase_ = phase::replied;
    }
    return true;
  }

  void netgate_line(std::string_view line) {
    if (line == netgate_accepted) {
      close(false);
      candidate_.clear();
    } else if (line == netgate_allocate) {
      close(false);
      begin(line_);
      phase_ = phase::allocated;
      request_ = std::move(candidate_);
      candidate_.clear();
      host_rc_ = -1;
      normal_end_ = false;
    } else if (line == netgate_receive && phase_ == phase::allocated) {
      phase_ = phase::receiving;
    } else if (phase_ == phase::receiving) {
      if (line == netgate_remote_end) normal_end_ = true;
      if (host_rc_ < 0) host_rc_ = hex_field(line, primary_rc);
    }
  }

  void netgate_replied() {
    if (normal_end_) {
      close(true);
    } else {
      skip(host_rc_ == ap_allocation_error ? counts_.refused : counts_.failed);
    }
  }

  void hostgate_line(std::string_view line) {
    if (line == hostgate_receive_allocate) {
      close(false);
      phase_ = phase::attaching;
      attach_line_ = line_;
      return;
    }
    const long rc1 = hex_field(line, primary_rc);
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
        if (line == hostgate_receive) {
          phase_ = phase::receiving_message;
          message_rc_ = -1;
          message_size_ = -1;
        }
        break;
      case phase::receiving_message:
        if (message_rc_ < 0 && rc1 >= 0) {
          message_rc_ = rc1;
          if (rc1 != ap_ok) skip(counts_.failed);
        } else if (message_size_ < 0) {
          message_size_ = count_field(line, size_count);
        }
        break;
      case phase::routed:
        if (line == hostgate_unknown_code) {
          skip(counts_.refused);
        } else if (line == hostgate_unreachable || starts_with(line, lookup_failed)) {
          skip(counts_.failed);
        }
        break;
      case phase::replied:
        if (line == log_send_data) phase_ = phase::sending;
        break;
      case phase::sending:
        if (rc1 == ap_ok) {
          phase_ = phase::sent;
        } else if (rc1 >= 0) {
          skip(counts_.failed);
        }
        break;
      case phase::sent:
        if (line == hostgate_ready) close(true);
        break;
      default:
        break;
    }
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
  long host_rc_ = -1;
  bool normal_end_ = false;
  long message_rc_ = -1;
  long message_size_ = -1;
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
