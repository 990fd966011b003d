// What the two gateway services share around their main loops: the start of the process
// (service manager, log file, usage line, command line, run flag, the log's rotation), the
// failures that end a start, and the closing lines of a TCP socket.
//
// Start-up failures that end a service are written to the log and to standard error (a
// missing ini key to standard output, as before, and to the log): a service started by the
// system's service manager has no console, a program started at one has its log elsewhere.
#pragma once

#include <cstdarg>

#include "platform/net.h"

// The ini file and section named on the command line.
struct service_command {
  const char* ini_file;  // under the service manager: its full path
  const char* section;   // the second argument, any length, or "APPC"
};

// The start of a service named program ("netgate"): connects to the service manager when it
// started the process (platform/service_host.h); opens PROGRAM.log in the current directory for
// appending and makes it the log stream; sets the run flag; writes a timestamp line. Without an
// ini file on the command line it writes the usage line "\nPROGRAM  X:\program.ini [section]"
// (upper-case name) and ends the process with exit code 1. Then it writes the line
// "PROGRAM (process PID) started on INI [SECTION]", which tells instances sharing one log
// apart, checks that the ini file can be read (exit code 2 after "Cannot read the ini file
// INI: REASON"), and reads the log's optional keys: LOG_MAX_KB (absent: no limit; else from 1)
// and LOG_KEEP (absent: 5; else 1 to 999), see log_rotate_past (appc/log.h); a value out of
// range ends the process with exit code 2 after a line naming the key. A log file that cannot be
// opened ends the process with exit code 1 after a line on standard error naming the file and the
// system's reason.
service_command service_start(const char* program, int argc, char** argv);

// A start-up failure: the printf-style line to the log and to standard error, then the end of
// the process with exit_code (service_host_exit: reported to the service manager). The
// programs end with service_host_exit too, and tell the manager with service_host_running
// when their start-up is done.
[[noreturn]] void service_fail(int exit_code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Shuts down the sending direction of socket; when that fails, writes failure_format with the
// last socket error to the log.
void service_shutdown_send(net_socket socket, const char* failure_format);
