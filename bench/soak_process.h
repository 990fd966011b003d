// The processes of a soak run: started in a temporary directory, stopped within a time, their
// resident sets sampled from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A directory under /tmp made for one run and removed with everything in it when the object
// goes (the services' logs grow by about a kilobyte per request).
class soak_directory {
 public:
  soak_directory();
  ~soak_directory();
  soak_directory(const soak_directory&) = delete;
  soak_directory& operator=(const soak_directory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// Starts arguments[0] in directory. Standard input and output are the given descriptors (-1:
// /dev/null); standard error is /dev/null. Returns the process id, or -1.
pid_t soak_spawn(const std::vector<std::string>& arguments, const std::string& directory,
                 int input = -1, int output = -1);
// Waits for the process at most seconds; one still running then is killed. Returns its exit
// code, or -1 when it was killed or ended by a signal.
int soak_wait(pid_t pid, int seconds);
// SIGTERM, then soak_wait.
int soak_stop(pid_t pid, int seconds);

// VmRSS of the process in KiB, -1 when it cannot be read.
long soak_rss_kib(pid_t pid);

// Resident sets of two processes after numbers of requests (or messages: the counted word);
// the first sample after the start ends the warm-up.
class rss_table {
 public:
  rss_table(std::string counted, std::string first_name, pid_t first, std::string second_name,
            pid_t second);
  void sample(long count);
  // Prints the table and the growth of each process after the warm-up; true when both stay
  // within limit_kib.
  bool report(long limit_kib) const;

 private:
  struct row {
    long count;
    long first_kib;
    long second_kib;
  };
  std::string counted_, first_name_, second_name_;
  pid_t first_, second_;
  std::vector<row> rows_;
};
