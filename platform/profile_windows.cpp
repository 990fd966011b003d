/*
 * Hands profile reading to the system's GetPrivateProfileStringA. Readability is checked by
 * opening the file that reader would use: a name with no backslash, slash or colon is first joined
 * to the Windows directory. The result is fopen's errno, or 0.
 */
#include "platform/profile.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/heap.h"

std::uint32_t profile_get_string(const char* section, const char* key, const char* default_value,
                                 char* buffer, std::uint32_t size, const char* file) {
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, file);
}

int profile_file_error(const char* file) {
  const bool bare = std::strpbrk(file, "\\/:") == nullptr;
  char* path = nullptr;
  if (bare) {
    // The first call returns the size needed including the terminator; the second returns the
    // length without it, where the separator and name are then written.
    const UINT folder_size = GetWindowsDirectoryA(nullptr, 0);
    const std::size_t size = folder_size + std::strlen(file) + 2;
    path = static_cast<char*>(heap_allocate(size));
    const UINT used = GetWindowsDirectoryA(path, folder_size);
    std::snprintf(path + used, size - used, "\\%s", file);
  }
  std::FILE* stream = std::fopen(bare ? path : file, "rb");
  const int reason = stream == nullptr ? errno : 0;
  if (stream != nullptr) std::fclose(stream);
  std::free(path);
  return reason;
}
