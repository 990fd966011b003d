/*
 * Runs a gateway service's start-up and reports the failures that end it. service_start connects
 * to the service host, opens PROGRAM.log, sets the run flag, checks the usage, writes the start
 * line, checks that the ini file can be read and reads the rotation keys, returning the ini file
 * and section. The log is opened before any service_fail call, so each later failure reaches it.
 * service_fail writes its line to standard error and to the log, then ends the process through
 * service_host_exit.
 */
#include "gateway/service.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "appc/config.h"
#include "appc/log.h"
#include "platform/profile.h"
#include "platform/run_flag.h"
#include "platform/service_host.h"

namespace {

constexpr std::int32_t default_log_keep = 5;
constexpr std::int32_t most_log_keep = 999;

// Held for the run: the log stream names its file by it.
std::array<char, 64> log_file;

// The optional keys of the log's rotation.
void read_log_keys(const char* ini_file, const char* section) {
  std::int32_t max_kb = 0;
  const bool limited = ini_find_int(ini_file, section, "LOG_MAX_KB", &max_kb);
  if (limited && max_kb < 1)
    service_fail(2, "LOG_MAX_KB NO VALIDO: %d is not a size of at least 1 KB\n", max_kb);
  std::int32_t keep = default_log_keep;
  if (ini_find_int(ini_file, section, "LOG_KEEP", &keep) && (keep < 1 || keep > most_log_keep))
    service_fail(2, "LOG_KEEP NO VALIDO: %d is not a number of files from 1 to %d\n", keep,
                 most_log_keep);
  // Rotation is set only when LOG_MAX_KB is present. The widening keeps large values from
  // overflowing, e.g. 4194304 KB gives 4294967296 bytes.
  if (limited) log_rotate_past(static_cast<std::int64_t>(max_kb) * 1024, keep);
}

}  // namespace

service_command service_start(const char* program, int argc, char** argv) {
  const char* ini_file = argc > 1 ? argv[1] : nullptr;
  service_host_start(&ini_file);

  std::snprintf(log_file.data(), log_file.size(), "%s.log", program);
  if (!log_open_file(log_file.data())) {
    // Saved at once, because fprintf could change errno before strerror reads it.
    const int reason = errno;
    std::fprintf(stderr, "Cannot open the log file %s: %s\n", log_file.data(),
                 std::strerror(reason));
    service_host_exit(1);
  }
  run_flag_install();
  log_timestamp();

  std::array<char, 32> upper{};
  // i + 1 < 32 leaves the last byte zero, so a longer name is cut to 31 characters.
  for (std::size_t i = 0; program[i] != '\0' && i + 1 < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(program[i])));
  if (ini_file == nullptr) service_fail(1, "\n%s  X:\\%s.ini [section]\n", upper.data(), program);

  const service_command command{ini_file, argc > 2 ? argv[2] : "APPC"};
  log_write("%s (process %lu) started on %s [%s]\n", program, service_host_process_id(),
            command.ini_file, command.section);
  log_flush();
  const int ini_error = profile_file_error(command.ini_file);
  if (ini_error != 0)
    service_fail(2, "Cannot read the ini file %s: %s\n", command.ini_file,
                 std::strerror(ini_error));
  read_log_keys(command.ini_file, command.section);
  return command;
}

void service_fail(int exit_code, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  // A va_list that vfprintf has used up cannot be passed again, so the log write takes the copy.
  va_copy(copy, arguments);
  std::vfprintf(stderr, format, arguments);
  std::fflush(stderr);
  va_end(arguments);
  // Skipped when the log stream is standard error, so the line is not written twice.
  if (log_stream() != stderr) {
    std::vfprintf(log_stream(), format, copy);
    log_flush();
  }
  va_end(copy);
  service_host_exit(exit_code);
}

void service_shutdown_send(net_socket socket, const char* failure_format) {
  if (net_shutdown_send(socket) != 0) {
    log_write(failure_format, net_last_error());
    log_flush();
  }
}
