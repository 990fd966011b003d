// The time limits of the programs and the node, and the one way a test shortens them.
//
// Every limit keeps its standard value in the code that applies it. The environment variable
// GATEWAY_TEST_TIME_LIMITS, a test aid that operators leave unset, replaces named limits:
// "NAME=MILLISECONDS[,NAME=MILLISECONDS...]", e.g. "client_frame=300,server_reply=500". An
// entry that is malformed, or a value outside 1..86400000, is ignored: the standard value
// stands. The names in use are listed in the README ("Time limits in tests").
//
// Thread-safe as getenv is: the variable is read on every call and no state is kept.
#pragma once

#include <chrono>
#include <string_view>

inline constexpr const char* time_limit_variable = "GATEWAY_TEST_TIME_LIMITS";

std::chrono::milliseconds time_limit(std::string_view name, std::chrono::milliseconds standard);

// The same over an explicit text, as the variable would hold it (null: no variable).
std::chrono::milliseconds time_limit_from(const char* overrides, std::string_view name,
                                          std::chrono::milliseconds standard);
