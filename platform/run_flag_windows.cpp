/*
 * Keeps the flag and its installed mark in atomics, so any thread may read or clear them; a
 * console control handler clears the flag on Ctrl-C, Ctrl-Break, window close or shutdown.
 */
#include "platform/run_flag.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> run_flag{false};
std::atomic<bool> installed{false};

BOOL WINAPI clear_on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      run_flag = false;
      return TRUE;
    // FALSE passes every other event on to the next handler, or to the system's default.
    default:
      return FALSE;
  }
}

}  // namespace

void run_flag_install() {
  installed = true;
  run_flag = true;
  SetConsoleCtrlHandler(clear_on_console_event, TRUE);
}

bool run_flag_is_set() { return run_flag; }

void run_flag_clear() { run_flag = false; }

bool run_flag_stop_requested() { return installed && !run_flag; }
