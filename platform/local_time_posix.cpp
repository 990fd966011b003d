/*
 * Fills the caller's record through the reentrant localtime_r; false when it returns null.
 */
#include "platform/local_time.h"

bool local_time(std::time_t time, std::tm& local) { return localtime_r(&time, &local) != nullptr; }
