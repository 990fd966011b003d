/*
 * Reads, parses, formats and writes replay files: "entry" lines naming a source, each followed by
 * ">" lines of request hex and "<" lines of reply hex, with blank and "#" lines skipped.
 * replay_read loads a regular file within a size limit through read_file_text and passes the text
 * to replay_parse, which stops at the first bad line with an error naming the file and line.
 * replay_format writes the same syntax under comment lines, and write_file_replacing stores text
 * by renaming an exclusively created temporary file over the target.
 */
#include "appcnode/replay_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Output lines hold up to 32 bytes, with a blank before each group of 4.
constexpr std::size_t bytes_per_line = 32;
constexpr std::size_t bytes_per_group = 4;

// Maps every byte to its digit value, in upper or lower case, or -1, so one lookup both checks and
// converts.
constexpr std::array<signed char, 256> hex_values = [] {
  std::array<signed char, 256> values{};
  for (auto& value : values) value = -1;
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<signed char>(digit);
  for (int digit = 0; digit < 6; ++digit) {
    values['A' + digit] = static_cast<signed char>(10 + digit);
    values['a' + digit] = static_cast<signed char>(10 + digit);
  }
  return values;
}();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Appends the bytes of the hexadecimal text; null when it is good, else what is wrong.
const char* append_hex(std::string_view text, std::vector<unsigned char>& bytes) {
  // Blanks may separate pairs but not split one: "C1 C2" and "C1C2" each give two bytes, "C 1"
  // fails.
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return "a hexadecimal digit without its pair";
    int high = hex_values[static_cast<unsigned char>(text[i])];
    int low = hex_values[static_cast<unsigned char>(text[i + 1])];
    // A valid digit followed by a blank is reported as unpaired; any other bad character as not
    // hexadecimal.
    if (high < 0 || low < 0) {
      return is_blank(text[i + 1]) && high >= 0 ? "a hexadecimal digit without its pair"
                                                : "not hexadecimal bytes";
    }
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    i += 2;
  }
  // The limit applies to the side's total, bytes from earlier lines of the same entry included.
  if (bytes.size() > replay_max_bytes) return "more than 65535 bytes";
  return nullptr;
}

void append_line(std::string& text, char mark, const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Empty bytes write no line; 36 bytes give a line of 8 groups and a line of one.
  for (std::size_t start = 0; start < bytes.size(); start += bytes_per_line) {
    text += mark;
    for (std::size_t i = start; i < bytes.size() && i < start + bytes_per_line; ++i) {
      if ((i - start) % bytes_per_group == 0) text += ' ';
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 0x0F];
    }
    text += '\n';
  }
}

// Bits for a name nobody can guess; without the system's random source, the clock's (the
// exclusive creation keeps even a guessed name safe).
std::uint64_t unpredictable_bits() {
  std::uint64_t bits = 0;
  // Only a full read of the random bytes is used; an error or short read falls back to the clock.
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  // The process id is shifted up to mix with the clock's low bits.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<std::uint64_t>(getpid()) << 40;
}

}  // namespace

bool replay_parse(std::string_view text, const std::string& name,
                  std::vector<replay_entry>& entries, std::string& error) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    // A line ends at LF, at CR or at CRLF, CRLF counting once, so CRLF files number lines as LF
    // files do.
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
      text.remove_prefix(end + (crlf ? 2 : 1));
    }
    line = without_blanks(line);
    // Skipped lines still count toward the line numbers given in errors.
    if (line.empty() || line.front() == '#') continue;
    const char* fault = nullptr;
    if (line.front() == '>' || line.front() == '<') {
      if (entries.empty()) {
        fault = "bytes before the first entry line";
      } else {
        replay_entry& entry = entries.back();
        // Several ">" or "<" lines of one entry append to the same side of the latest entry.
        fault = append_hex(line.substr(1), line.front() == '>' ? entry.request : entry.reply);
      }
    } else if (line.substr(0, 5) == "entry" && (line.size() == 5 || is_blank(line[5]))) {
      entries.push_back(replay_entry{std::string(without_blanks(line.substr(5))), {}, {}});
    } else {
      fault = "not an entry, > or < line, nor a comment";
    }
    if (fault != nullptr) {
      error = name + ":" + std::to_string(line_number) + ": " + fault;
      return false;
    }
  }
  return true;
}

bool read_file_text(const std::string& path, std::uint64_t limit, std::string& text,
                    std::string& error) {
  // Not blocking: opening a pipe must not wait for a writer before the type is known.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // Only regular files pass, checked right after the non-blocking open, so a pipe or device is
  // rejected before any read.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + ": not a regular file";
    close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The size is checked before any byte is read.
  if (size > limit) {
    error = path + ": " + std::to_string(size) + " bytes, more than the limit of " +
            std::to_string(limit);
    close(fd);
    return false;
  }
  text.reserve(text.size() + static_cast<std::size_t>(size));
  std::array<char, 65536> buffer;
  std::uint64_t total = 0;
  int failure = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > limit) {
      // It grew while it was read: what the limit promises still holds.
      error = path + ": grew beyond the limit of " + std::to_string(limit) + " bytes";
      close(fd);
      return false;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  // A read error after some data still fails, and text keeps what was appended.
  if (failure != 0) error = path + ": " + std::strerror(failure);
  return failure == 0;
}

bool replay_read(const std::string& path, std::vector<replay_entry>& entries, std::string& error,
                 std::uint64_t limit) {
  std::string text;
  // Parsing starts only after a complete read; errors carry the path as the name.
  return read_file_text(path, limit, text, error) && replay_parse(text, path, entries, error);
}

std::string replay_format(const std::vector<replay_entry>& entries, const std::string& heading) {
  std::string text;
  std::size_t start = 0;
  // Each heading line becomes a "# " comment; "a\nb\n" gives "# a\n# b\n", and an empty heading
  // gives none.
  while (start < heading.size()) {
    std::size_t end = heading.find('\n', start);
    if (end == std::string::npos) end = heading.size();
    text += "# " + heading.substr(start, end - start) + "\n";
    start = end + 1;
  }
  for (const replay_entry& entry : entries) {
    text += "\nentry " + entry.source + "\n";
    append_line(text, '>', entry.request);
    append_line(text, '<', entry.reply);
  }
  return text;
}

bool write_file_replacing(const std::string& path, const std::string& text, std::string& error) {
  // A name nobody can prepare for, and O_EXCL against the case that somebody did anyway: the
  // text never goes through a link or into a file somebody else holds open.
  constexpr int attempts = 16;
  std::string temporary;
  int fd = -1;
  // Up to 16 names are tried; any open failure other than an existing name ends the loop.
  for (int attempt = 0; attempt < attempts && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp%016llx",
                  static_cast<unsigned long long>(unpredictable_bits()));
    temporary = path + suffix;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // errno still holds the last open's failure.
    error = path + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  std::size_t written = 0;
  // Partial writes continue from where they stopped; an interrupted write is retried.
  while (written < text.size() && failure == 0) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno != EINTR) failure = errno;
    if (put > 0) written += static_cast<std::size_t>(put);
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  // The rename replaces the target in one step, so readers see the old file or the new one whole.
  if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  error = path + ": " + std::strerror(failure);
  // On any failure the temporary file is removed and the target is left as it was.
  unlink(temporary.c_str());
  return false;
}
