/*
 * Builds a C stream on a handle opened with share-delete access. CreateFileA opens or creates the
 * file, _open_osfhandle turns the handle into a C descriptor in append text mode, and _fdopen
 * wraps that descriptor in a FILE. Failures of the Windows calls reach callers through errno via
 * errno_of, so they read errno the same way on both platforms.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

namespace {

// The errno value closest to a failed CreateFile, for the operator's message.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      // Codes not listed above all map to EIO.
      return EIO;
  }
}

}  // namespace

std::FILE* log_file_open(const char* name) {
  const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_APPEND | _O_TEXT);
  // The descriptor takes ownership of the handle only on success, so here the handle is still ours
  // to close.
  if (descriptor == -1) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "a+");
  if (file == nullptr) _close(descriptor);  // closes the handle too
  return file;
}

std::int64_t log_file_size(std::FILE* file) {
  LARGE_INTEGER size{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // _get_osfhandle gives INVALID_HANDLE_VALUE for a bad descriptor; the size is the file's size on
  // disk.
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
  return size.QuadPart;
}

int log_file_rename(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  errno = errno_of(GetLastError());
  return -1;
}

int log_file_remove(const char* name) {
  if (DeleteFileA(name)) return 0;
  errno = errno_of(GetLastError());
  return -1;
}
