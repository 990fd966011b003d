// The run flag of the node's client when it is the APPC DLL. The DLL has a flag of its own,
// apart from any program's, and any program may load it: the flag is set when the client
// first asks for it and cleared by the console's stop events, so that a verb waiting for the
// node is cancelled when the process is asked to stop. The handler is registered at that
// first question, after the ones a program registers before its first verb, so it runs before
// them; it hands every event on, and the program's handlers (or the system's, which ends the
// process) decide what becomes of the process.
#include "platform/run_flag.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> stop_requested{false};

BOOL WINAPI note_stop_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_requested = true;
      break;
    default:
      break;
  }
  return FALSE;
}

void register_once() {
  static const bool registered = SetConsoleCtrlHandler(note_stop_event, TRUE) != 0;
  static_cast<void>(registered);
}

}  // namespace

bool run_flag_is_set() {
  register_once();
  return !stop_requested;
}
