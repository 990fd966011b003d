/*
 * Writes the node's log lines to standard error: a local timestamp with milliseconds and the
 * "appcnode: " prefix, then the printf-formatted message passed through escaped_for_log, so one
 * call gives one line.
 */
#include "appcnode/node_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

// Bytes below 0x20 and 0x7F become "\x" and two lowercase hex digits, LF, CR and tab get short
// forms, and a backslash is doubled; bytes from 0x80 up pass unchanged, so ESC becomes "\x1b".
std::string escaped_for_log(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          shown += "\\x";
          shown += digits[byte >> 4];
          shown += digits[byte & 0x0F];
        } else {
          shown += c;
        }
    }
  }
  return shown;
}

void node_log(const char* format, ...) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  long millis =
      static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Standard error is unbuffered: the line is put together first and written in one piece.
  std::string line(64, '\0');
  // The stamp and prefix take 34 characters, which fit in the 64 bytes; the returned count trims
  // the string to them.
  line.resize(static_cast<std::size_t>(
      std::snprintf(line.data(), line.size(), "%s.%03ld appcnode: ", stamp, millis)));
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  // A copy measures the length, because the list cannot be used again for the real call.
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    std::string message(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, arguments);
    // Drops the terminating zero that vsnprintf wrote into the extra byte.
    message.pop_back();
    line += escaped_for_log(message);
  }
  va_end(arguments);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
