// The process-wide run flag of the services: set at start, cleared when the process is asked
// to stop (SIGINT or SIGTERM; on Windows a console control event). net_accept returns when it
// is cleared; an APPC verb that blocks is cancelled by the support library's blocking hook,
// which watches it.
#pragma once

// Sets the flag and installs the handlers that clear it.
void run_flag_install();
bool run_flag_is_set();
void run_flag_clear();
