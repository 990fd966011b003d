// The service control manager's side of a program. The manager starts a service's process and
// waits for it to connect with StartServiceCtrlDispatcher; a program started from a console
// must not ask (under wine the refusal takes about 10 s), so the process asks only when its
// parent is the manager's process. The dispatcher runs on a thread of its own, which leaves
// the program's main thread to the program: the service's main function registers the control
// handler and returns; the control handler only clears the run flag and reports.
#include "platform/service_host.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/heap.h"
#include "platform/run_flag.h"
#include "platform/time_limit.h"

namespace {

constexpr const char* manager_image = "services.exe";
// What the manager is told to allow for the next report while the service starts (the node may
// be slow to answer TP_STARTED) or stops (a verb being cancelled, TP_ENDED).
constexpr DWORD start_wait_hint_ms = 30000;
constexpr DWORD stop_wait_hint_ms = 30000;

// How long the process waits for the manager to hand it the service after connecting.
constexpr std::chrono::milliseconds standard_connect_limit{30000};

HANDLE connected = nullptr;  // signalled by the service's main function, or a refused dispatcher
bool serving = false;        // the main thread's: the manager handed this process the service

std::mutex status_lock;  // the handle, the status and its reports, from every thread
SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS status{};

void report_locked(DWORD state, DWORD exit_code) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_START_PENDING
                                  ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
                                  : 0;
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = state == SERVICE_START_PENDING  ? start_wait_hint_ms
                      : state == SERVICE_STOP_PENDING ? stop_wait_hint_ms
                                                      : 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI handle_control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      const std::lock_guard<std::mutex> hold(status_lock);
      if (status.dwCurrentState != SERVICE_STOPPED) report_locked(SERVICE_STOP_PENDING, 0);
      run_flag_clear();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD argc, char** argv) {
  // For a service of its own process the manager ignores the name; it is the service's own.
  {
    const std::lock_guard<std::mutex> hold(status_lock);
    status_handle = RegisterServiceCtrlHandlerExA(argc > 0 ? argv[0] : "", handle_control, nullptr);
    if (status_handle != nullptr) report_locked(SERVICE_START_PENDING, 0);
  }
  SetEvent(connected);
}

DWORD WINAPI run_dispatcher(void*) {
  static char any_name[] = "";
  SERVICE_TABLE_ENTRYA table[] = {{any_name, service_main}, {nullptr, nullptr}};
  // Returns once the service has reported SERVICE_STOPPED, or at once when the manager did
  // not start this process after all.
  if (!StartServiceCtrlDispatcherA(table)) SetEvent(connected);
  return 0;
}

const char* base_name(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  return name;
}

bool parent_is_manager() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  bool found = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more && !found;
       more = Process32Next(snapshot, &entry))
    found =
        entry.th32ProcessID == parent && lstrcmpiA(base_name(entry.szExeFile), manager_image) == 0;
  CloseHandle(snapshot);
  return found;
}

// The folder of the ini file becomes the current folder; *ini_file its full path (a heap block
// held for the run), which stays valid there.
void enter_folder_of(const char** ini_file) {
  if (ini_file == nullptr || *ini_file == nullptr) return;
  const DWORD size = GetFullPathNameA(*ini_file, 0, nullptr, nullptr);
  if (size == 0) return;
  char* full = static_cast<char*>(heap_allocate(size));
  if (GetFullPathNameA(*ini_file, size, full, nullptr) == 0 || full[0] == '\0') {
    std::free(full);
    return;
  }
  *ini_file = full;
  char* folder = static_cast<char*>(heap_allocate(size));
  std::memcpy(folder, full, size);
  folder[base_name(folder) - folder] = '\0';
  SetCurrentDirectoryA(folder);
  std::free(folder);
}

}  // namespace

bool service_host_start(const char** ini_file) {
  if (!parent_is_manager()) return false;
  connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (connected == nullptr) return false;
  const HANDLE dispatcher = CreateThread(nullptr, 0, run_dispatcher, nullptr, 0, nullptr);
  if (dispatcher == nullptr) return false;
  CloseHandle(dispatcher);
  const auto limit = time_limit("service_connect", standard_connect_limit);
  if (WaitForSingleObject(connected, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return false;
  {
    const std::lock_guard<std::mutex> hold(status_lock);
    serving = status_handle != nullptr;
  }
  if (!serving) return false;
  enter_folder_of(ini_file);
  return true;
}

void service_host_running() {
  if (!serving) return;
  const std::lock_guard<std::mutex> hold(status_lock);
  // A stop asked for during start-up stands.
  if (status.dwCurrentState == SERVICE_START_PENDING) report_locked(SERVICE_RUNNING, 0);
}

void service_host_exit(int code) {
  if (serving) {
    const std::lock_guard<std::mutex> hold(status_lock);
    report_locked(SERVICE_STOPPED, static_cast<DWORD>(code));
  }
  std::exit(code);
}

unsigned long service_host_process_id() { return GetCurrentProcessId(); }
