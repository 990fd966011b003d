#include "appcnode/node_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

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
  line.resize(static_cast<std::size_t>(
      std::snprintf(line.data(), line.size(), "%s.%03ld appcnode: ", stamp, millis)));
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    const std::size_t prefix = line.size();
    line.resize(prefix + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format, arguments);
    line.back() = '\n';
  } else {
    line += '\n';
  }
  va_end(arguments);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
