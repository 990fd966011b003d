/*
 * Runs a shell command in its own process group, writes the given bytes to its standard input and
 * collects its standard output up to a cap. A running_command, held by shared pointers in its
 * pending handlers, drives a writer, a chunked reader and a deadline timer that kills the whole
 * group at the time limit. When output ends, waitpid is polled on a short timer instead of
 * blocking the loop, and the outcome becomes an exec_result handed once to the callback.
 */
#include "appcnode/exec_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr auto reap_interval = std::chrono::milliseconds(5);

// In the child between fork and exec: closes every descriptor above standard error, so that
// the command holds none of the node's sockets or files whatever their number. Where the
// kernel lacks close_range, each descriptor below the open-file limit is closed (one above it
// exists only if the limit was lowered after it was opened, which the node never does).
void close_inherited_descriptors() {
  if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return;
  rlimit limit{};
  const long end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long>(limit.rlim_cur)
                                                         : sysconf(_SC_OPEN_MAX);
  for (long fd = STDERR_FILENO + 1; fd < end; ++fd) close(static_cast<int>(fd));
}

class running_command : public std::enable_shared_from_this<running_command> {
 public:
  running_command(asio::io_context& io, std::vector<unsigned char> input, std::size_t max_output,
                  std::function<void(exec_result)> done)
      : input_(std::move(input)), max_output_(max_output), done_(std::move(done)), to_child_(io),
        from_child_(io), deadline_(io), reaper_(io) {}

  // Reached only if the handlers are gone while the child runs; the group is killed and the child
  // reaped so none is left behind.
  ~running_command() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void start(const std::string& command, int time_limit_ms) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return fail("could not start (no pipe)");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return fail("could not start (no pipe)");
    }
    pid_t pid = fork();
    // In the child: the pipe ends become standard input and output, and a new process group lets
    // one kill reach whatever the shell starts; exit 127 means exec failed.
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      setpgid(0, 0);
      close_inherited_descriptors();
      // Ignored signals stay ignored across exec, so SIGPIPE is reset for the command to end on
      // writing to a closed reader.
      signal(SIGPIPE, SIG_DFL);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
      close(in[1]);
      close(out[0]);
      return fail("could not start (no process)");
    }
    // Also set by the parent, so the group exists before any kill of -pid_ can happen.
    setpgid(pid, pid);
    pid_ = pid;
    to_child_.assign(in[1]);
    from_child_.assign(out[0]);
    deadline_.expires_after(std::chrono::milliseconds(time_limit_ms));
    auto self = shared_from_this();
    deadline_.async_wait([self](const asio::error_code& error) {
      // Cancelled or already reaped: no kill, so a reused pid is never signalled.
      if (error || self->pid_ <= 0) return;
      self->timed_out_ = true;
      kill(-self->pid_, SIGKILL);
    });
    write_input();
    read_output();
  }

 private:
  void write_input() {
    if (input_.empty()) {
      to_child_.close();
      return;
    }
    auto self = shared_from_this();
    asio::async_write(to_child_, asio::buffer(input_),
                      [self](const asio::error_code&, std::size_t) {
                        // A command that stops reading early just loses the rest.
                        asio::error_code ignored;
                        self->to_child_.close(ignored);
                      });
  }

  void read_output() {
    auto self = shared_from_this();
    from_child_.async_read_some(
        asio::buffer(chunk_), [self](const asio::error_code& error, std::size_t length) {
          // Excess bytes are read and dropped so the child never blocks on a full pipe; with 10
          // bytes of room, a 4096-byte chunk keeps 10 and sets truncated.
          std::size_t room = self->max_output_ - self->result_.output.size();
          std::size_t kept = std::min(room, length);
          self->result_.output.insert(self->result_.output.end(), self->chunk_.begin(),
                                      self->chunk_.begin() + static_cast<long>(kept));
          if (kept < length) self->result_.truncated = true;
          // End of file comes as an error too, so every way the reading ends leads to reap.
          if (error) {
            asio::error_code ignored;
            self->from_child_.close(ignored);
            return self->reap();
          }
          self->read_output();
        });
  }

  // The output is complete; waits for the command itself to end (the deadline still holds).
  void reap() {
    int status = 0;
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == 0) {
      auto self = shared_from_this();
      reaper_.expires_after(reap_interval);
      reaper_.async_wait([self](const asio::error_code& error) {
        if (!error) self->reap();
      });
      return;
    }
    pid_ = -1;
    deadline_.cancel();
    if (reaped > 0 && WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
    // The timeout is reported first, since its kill would otherwise read as a signal.
    if (timed_out_) {
      result_.failure = "was killed at its time limit";
    } else if (reaped < 0) {
      result_.failure = "could not be waited for";
    } else if (WIFSIGNALED(status)) {
      result_.failure = "was killed by signal " + std::to_string(WTERMSIG(status));
    } else if (result_.exit_status != 0) {
      result_.failure = "exited with " + std::to_string(result_.exit_status);
    } else {
      result_.succeeded = true;
    }
    finish();
  }

  void fail(const char* why) {
    result_.failure = why;
    finish();
  }

  void finish() {
    // done_ is emptied before the call, so a later finish calls nothing.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(result_));
  }

  std::vector<unsigned char> input_;
  std::size_t max_output_;
  std::function<void(exec_result)> done_;
  asio::posix::stream_descriptor to_child_;
  asio::posix::stream_descriptor from_child_;
  asio::steady_timer deadline_;
  asio::steady_timer reaper_;
  std::array<unsigned char, 4096> chunk_{};
  exec_result result_;
  pid_t pid_ = -1;
  bool timed_out_ = false;
};

}  // namespace

void exec_command(asio::io_context& io, const std::string& command,
                  std::vector<unsigned char> input, int time_limit_ms, std::size_t max_output,
                  std::function<void(exec_result)> done) {
  // The handlers start posts keep the object alive after run goes out of scope.
  auto run = std::make_shared<running_command>(io, std::move(input), max_output, std::move(done));
  run->start(command, time_limit_ms);
}
