// Running under the system's service manager, or at a console. The programs are the same
// either way: a program started by the service manager connects to it here and runs as a
// service; started any other way it runs as a console program and nothing here changes it.
//
// As a service (Windows): the arguments are those of the service's command line; the folder of
// the ini file becomes the current folder, so that each instance's log lands beside its
// configuration; a stop or shutdown request from the manager clears the run flag
// (platform/run_flag.h), as Ctrl-C does at a console, and the service shows STOP_PENDING; the
// exit code becomes the service's own exit code (0: no error; other: the manager's "service
// specific error" with the code), so that the manager's recovery actions apply and its query
// shows why the service ended. On POSIX a supervisor (systemd) starts the programs as
// ordinary processes: nothing here does anything there.
//
// Threading: the program's main thread calls these functions. The manager's requests arrive
// on a thread of the platform layer, which only clears the run flag and reports the status.
#pragma once

// Called first, before the log is opened. When the service manager started the process,
// connects to it (the service shows START_PENDING), makes *ini_file the full path of the ini
// file and its folder the current folder, and returns true; ini_file null or *ini_file null:
// the current folder stays. Otherwise returns false and changes nothing.
bool service_host_start(const char** ini_file);

// Start-up is done: the service shows RUNNING. Nothing at a console.
void service_host_running();

// Ends the process with exit code `code` (std::exit: streams flushed). As a service, the
// manager first learns the code.
[[noreturn]] void service_host_exit(int code);

// The process's identifier, as the system's process list shows it.
unsigned long service_host_process_id();
