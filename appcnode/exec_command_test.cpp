#include "appcnode/exec_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// The output of command run to its end with no input, or the failure.
std::string run_to_end(const std::string& command) {
  asio::io_context io;
  exec_result result;
  exec_command(io, command, {}, 10000, 4096, [&](exec_result r) { result = std::move(r); });
  io.run();
  if (!result.succeeded) return "failed: " + result.failure;
  return std::string(result.output.begin(), result.output.end());
}

// Only an exit with 0 is a success; whatever a failing command wrote, its failure is named.
TEST(exec_command, only_an_exit_with_zero_succeeds) {
  struct case_row {
    const char* command;
    std::string outcome;
  };
  const case_row cases[] = {
      {"printf DONE", "DONE"},
      {"printf PARTIAL; exit 3", "failed: exited with 3"},
      {"exit 1", "failed: exited with 1"},
      {"printf PARTIAL; kill -TERM $$", "failed: was killed by signal 15"},
      {"no_such_command_anywhere 2>/dev/null", "failed: exited with 127"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_to_end(c.command), c.outcome);
  }
}

TEST(exec_command, a_command_past_its_time_limit_is_killed) {
  asio::io_context io;
  exec_result result;
  exec_command(io, "printf EARLY; sleep 30", {}, 200, 4096,
               [&](exec_result r) { result = std::move(r); });
  io.run();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.failure, "was killed at its time limit");
  EXPECT_EQ(std::string(result.output.begin(), result.output.end()), "EARLY");
}

// A descriptor the node holds without close-on-exec (a socket, a log file) does not reach the
// command, whatever its number; the command's own standard descriptors do.
TEST(exec_command, command_holds_only_its_standard_descriptors) {
  constexpr int high = 5000;  // above any fixed bound a loop over descriptors might use
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= high && limit.rlim_max > high) {
    limit.rlim_cur = high + 1;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur <= high) GTEST_SKIP() << "the open-file limit is below " << high;

  int held[2];
  ASSERT_EQ(pipe(held), 0);  // inheritable, as a descriptor opened without O_CLOEXEC is
  ASSERT_EQ(dup2(held[0], high), high);
  const std::string low = std::to_string(held[1]);

  struct case_row {
    const char* name;
    std::string descriptor;
    std::string shown;  // what the command sees of it
  };
  const case_row cases[] = {
      {"standard input", "0", "0\n"},
      {"standard output", "1", "1\n"},
      {"a low descriptor of the node", low, ""},
      {"a high descriptor of the node", std::to_string(high), ""},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        run_to_end("[ -e /proc/$$/fd/" + c.descriptor + " ] && echo " + c.descriptor + "; true"),
        c.shown);
  }
  close(high);
  close(held[0]);
  close(held[1]);
}

}  // namespace
