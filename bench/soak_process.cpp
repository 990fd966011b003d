/*
 * Runs and measures the soak services: soak_directory owns a temporary working directory,
 * soak_spawn starts a program there with redirected standard streams, soak_wait and soak_stop end
 * it within a deadline, and rss_table collects VmRSS samples of two processes and judges their
 * spread after the warm-up row.
 */
#include "bench/soak_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

extern char** environ;

soak_directory::soak_directory() {
  char name[] = "/tmp/soak-bench-XXXXXX";
  // mkdtemp fills in the X's; on failure path_ stays empty and the destructor removes nothing.
  if (mkdtemp(name) != nullptr) path_ = name;
}

soak_directory::~soak_directory() {
  std::error_code error;
  // The error_code overload reports failures instead of throwing from the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
  if (error) std::fprintf(stderr, "%s not removed: %s\n", path_.c_str(), error.message().c_str());
}

void soak_directory::write(const std::string& name, const std::string& text) const {
  std::ofstream(file(name)) << text;
}

pid_t soak_spawn(const std::vector<std::string>& arguments, const std::string& directory, int input,
                 int output) {
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; the strings outlive the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into directory before exec.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // argv[0] is used as a path, with no PATH search; a non-zero result means no child, so pid is
  // set to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int soak_wait(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // Polls every 5 ms without blocking; past the deadline the child is killed and reaped, so no
  // zombie remains.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int soak_stop(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  return soak_wait(pid, seconds);
}

long soak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

rss_table::rss_table(std::string counted, std::string first_name, pid_t first,
                     std::string second_name, pid_t second)
    : counted_(std::move(counted)), first_name_(std::move(first_name)),
      second_name_(std::move(second_name)), first_(first), second_(second) {}

void rss_table::sample(long count) {
  rows_.push_back({count, soak_rss_kib(first_), soak_rss_kib(second_)});
}

bool rss_table::report(long limit_kib) const {
  std::printf("%12s %16s %16s\n", counted_.c_str(), (first_name_ + " KiB").c_str(),
              (second_name_ + " KiB").c_str());
  for (const row& r : rows_) std::printf("%12ld %16ld %16ld\n", r.count, r.first_kib, r.second_kib);
  if (rows_.size() < 3) {
    std::printf("too few samples for a growth after warm-up\n");
    return false;
  }
  // rows_[0] is the start, rows_[1] the end of the warm-up.
  bool flat = true;
  for (int which = 0; which < 2; ++which) {
    long low = -1, high = -1;
    // Starting at row 1 leaves the pre-warm-up sample out; any unreadable sample (-1) fails the
    // check.
    for (std::size_t i = 1; i < rows_.size(); ++i) {
      const long kib = which == 0 ? rows_[i].first_kib : rows_[i].second_kib;
      if (kib < 0) flat = false;
      if (low < 0 || kib < low) low = kib;
      if (kib > high) high = kib;
    }
    const long first = which == 0 ? rows_[1].first_kib : rows_[1].second_kib;
    const long last = which == 0 ? rows_.back().first_kib : rows_.back().second_kib;
    std::printf(
        "%s after warm-up (%ld %s): growth %ld KiB, spread %ld KiB "
        "(target at most %ld)\n",
        (which == 0 ? first_name_ : second_name_).c_str(), rows_[1].count, counted_.c_str(),
        last - first, high - low, limit_kib);
    // Only the spread decides, not the printed growth: samples of 1000, 1200 and 1100 KiB give a
    // spread of 200 and a growth of 100.
    if (high - low > limit_kib) flat = false;
  }
  return flat;
}
