/*
 * Thin wrappers over the C library and fstat; each failure becomes -1, with errno left as the
 * failing call set it.
 */
#include "platform/log_file.h"

#include <sys/stat.h>

std::FILE* log_file_open(const char* name) { return std::fopen(name, "a+"); }

std::int64_t log_file_size(std::FILE* file) {
  struct stat facts {};
  if (fstat(fileno(file), &facts) != 0) return -1;
  return facts.st_size;
}

int log_file_rename(const char* from, const char* to) {
  return std::rename(from, to) == 0 ? 0 : -1;
}

int log_file_remove(const char* name) { return std::remove(name) == 0 ? 0 : -1; }
