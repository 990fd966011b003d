/*
 * Never connects to a service manager: start returns false, running does nothing, and exit calls
 * std::exit.
 */
#include "platform/service_host.h"

#include <cstdlib>

#include <unistd.h>

bool service_host_start(const char**) { return false; }

void service_host_running() {}

void service_host_exit(int code) { std::exit(code); }

unsigned long service_host_process_id() { return static_cast<unsigned long>(getpid()); }
