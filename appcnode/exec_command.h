// Runs a host TP's command: /bin/sh -c COMMAND in a process group of its own, the message on
// its standard input, its standard output collected, the whole group killed when the time
// limit passes. Its standard error is the node's. Only a command that exits with 0 succeeds:
// a non-zero exit, a signal or the time limit is a failure, whatever it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

struct exec_result {
  bool succeeded = false;  // the command exited with 0
  int exit_status = -1;    // the exit code when the command exited, else -1
  bool truncated = false;  // output beyond max_output was read and dropped
  std::vector<unsigned char> output;
  std::string failure;  // why succeeded is false: "exited with 3", "was killed by signal 9", ...
};

void exec_command(asio::io_context& io, const std::string& command,
                  std::vector<unsigned char> input, int time_limit_ms, std::size_t max_output,
                  std::function<void(exec_result)> done);
