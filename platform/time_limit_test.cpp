/*
 * Checks time_limit_from against a table of override texts, each with a standard of 10000 ms. It
 * also checks that time_limit reads the environment variable on every call, so a value set, then
 * removed, is seen at once both times.
 */
#include "platform/time_limit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using std::chrono::milliseconds;

TEST(TimeLimit, NamedEntryReplacesTheStandardValue) {
  struct Case {
    const char* overrides;
    const char* name;
    long long expected_ms;  // the standard value is 10000
  };
  // Empty entries from leading, doubled or trailing commas are skipped. A name matches only in
  // whole, and values outside 1..86400000 or with units fall back to 10000.
  const Case cases[] = {
      {nullptr, "client_frame", 10000},
      {"", "client_frame", 10000},
      {"client_frame=300", "client_frame", 300},
      {"server_reply=500,client_frame=300", "client_frame", 300},
      {"server_reply=500,client_frame=300", "server_reply", 500},
      {"client_frame=300", "client", 10000},  // names match whole
      {"client=300", "client_frame", 10000},
      {"client_frame=", "client_frame", 10000},   // no value
      {"client_frame=0", "client_frame", 10000},  // outside 1..86400000
      {"client_frame=86400001", "client_frame", 10000},
      {"client_frame=86400000", "client_frame", 86400000},
      {"client_frame=-5", "client_frame", 10000},
      {"client_frame=3s", "client_frame", 10000},  // milliseconds only
      {"client_frame=1000000000000", "client_frame", 10000},
      {"client_frame", "client_frame", 10000},                 // no '='
      {"client_frame=x,client_frame=40", "client_frame", 40},  // a bad entry is passed over
      {",,client_frame=7,", "client_frame", 7},
  };
  // The streamed text names the case that failed, since a single test runs the whole table.
  for (const Case& c : cases)
    EXPECT_EQ(time_limit_from(c.overrides, c.name, milliseconds(10000)).count(), c.expected_ms)
        << (c.overrides ? c.overrides : "(none)") << " / " << c.name;
}

TEST(TimeLimit, ReadsTheEnvironment) {
#ifdef _WIN32
  _putenv_s(time_limit_variable, "node_verb=250");
#else
  setenv(time_limit_variable, "node_verb=250", 1);
#endif
  EXPECT_EQ(time_limit("node_verb", milliseconds(30000)), milliseconds(250));
  EXPECT_EQ(time_limit("node_connect", milliseconds(3000)), milliseconds(3000));
#ifdef _WIN32
  // On Windows, _putenv_s with an empty value removes the variable, as unsetenv does elsewhere.
  _putenv_s(time_limit_variable, "");
#else
  unsetenv(time_limit_variable);
#endif
  EXPECT_EQ(time_limit("node_verb", milliseconds(30000)), milliseconds(30000));
}

}  // namespace
