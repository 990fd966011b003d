// The services' log files: opened for appending in text mode, in a way that lets another
// process (an operator, a rotation tool, another instance) rename or delete a log while it is
// open; their size; and the renames of a rotation. On POSIX these are the C library's calls;
// on Windows the file is opened shared for reading, writing and deletion, which the C
// library's fopen does not do, and a rename replaces an existing file.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens (creating it if need be) the file for appending, mode "a+". Null on failure, with
// errno set to the reason.
std::FILE* log_file_open(const char* name);

// The size of the open file in bytes, buffered output not counted; -1 when unknown.
std::int64_t log_file_size(std::FILE* file);

// Renames from to to, replacing to; 0, or -1 (errno set) when from is missing or the rename
// failed.
int log_file_rename(const char* from, const char* to);

// Removes the file; 0, or -1 (errno set) when it is missing or cannot be removed.
int log_file_remove(const char* name);
