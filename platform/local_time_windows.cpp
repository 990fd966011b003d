/*
 * Uses localtime_s, which takes the record first and returns 0 on success.
 */
#include "platform/local_time.h"

bool local_time(std::time_t time, std::tm& local) { return localtime_s(&local, &time) == 0; }
