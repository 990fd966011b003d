// Local broken-down time, as the C library's localtime gives it, into the caller's record
// (no shared result). On POSIX systems the zone is looked up once per process instead of on
// every call, as localtime itself does: the services stamp the log several times per request.
#pragma once

#include <ctime>

// False when the time cannot be represented.
bool local_time(std::time_t time, std::tm& local);
