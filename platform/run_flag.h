// The process-wide run flag of the services: set at start, cleared when the process is asked
// to stop (SIGINT or SIGTERM; on Windows a console control event or the service manager's
// stop). net_accept returns when it is cleared; an APPC verb that blocks is cancelled by the
// support library's blocking hook, which asks run_flag_stop_requested.
//
// Threading: any thread (or a signal handler) may clear the flag; install it on the main
// thread before the others start.
#pragma once

// Sets the flag and installs the handlers that clear it.
void run_flag_install();
bool run_flag_is_set();
void run_flag_clear();
// The process installed its run flag and it has been cleared since: a stop was asked for,
// whenever it came (before the process's first verb too). False in a process that never
// installed the flag, which nothing stops through it.
bool run_flag_stop_requested();
