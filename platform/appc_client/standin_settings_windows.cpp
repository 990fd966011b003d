// The stand-in DLL's settings file: nodeappc.ini in the folder the DLL was loaded from (the
// module that holds this code: the DLL, or a program that links the client in).
#include <windows.h>

#include <string>
#include <vector>

#include "platform/appc_client/node_settings.h"

std::string standin_settings_file() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&standin_settings_file), &module)) {
    return "";
  }
  // A path longer than the buffer is cut to fit it; the buffer grows until it is not.
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) {
      std::string file(path.data(), length);
      std::size_t separator = file.find_last_of("\\/");
      return separator == std::string::npos ? "nodeappc.ini"
                                            : file.substr(0, separator + 1) + "nodeappc.ini";
    }
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
}
