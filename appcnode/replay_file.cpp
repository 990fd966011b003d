#include "appcnode/replay_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t bytes_per_line = 32;
constexpr std::size_t bytes_per_group = 4;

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
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return "a hexadecimal digit without its pair";
    int high = hex_values[static_cast<unsigned char>(text[i])];
    int low = hex_values[static_cast<unsigned char>(text[i + 1])];
    if (high < 0 || low < 0) {
      return is_blank(text[i + 1]) && high >= 0 ? "a hexadecimal digit without its pair"
                                                : "not hexadecimal bytes";
    }
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    i += 2;
  }
  if (bytes.size() > replay_max_bytes) return "more than 65535 bytes";
  return nullptr;
}

void append_line(std::string& text, char mark, const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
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

}  // namespace

bool replay_parse(std::string_view text, const std::string& name,
                  std::vector<replay_entry>& entries, std::string& error) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = without_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    const char* fault = nullptr;
    if (line.front() == '>' || line.front() == '<') {
      if (entries.empty()) {
        fault = "bytes before the first entry line";
      } else {
        replay_entry& entry = entries.back();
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

bool read_file_text(const std::string& path, std::string& text, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::array<char, 65536> buffer;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    text.append(buffer.data(), got);
  }
  const bool failed = std::ferror(file) != 0;
  const int failure = errno;
  std::fclose(file);
  if (failed) error = path + ": " + std::strerror(failure);
  return !failed;
}

bool replay_read(const std::string& path, std::vector<replay_entry>& entries, std::string& error) {
  std::string text;
  return read_file_text(path, text, error) && replay_parse(text, path, entries, error);
}

std::string replay_format(const std::vector<replay_entry>& entries, const std::string& heading) {
  std::string text;
  std::size_t start = 0;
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

bool replay_write_file(const std::string& path, const std::string& text, std::string& error) {
  std::string temporary = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  bool written =
      std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  int failure = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
    written = false;
    failure = errno;
  }
  if (written) return true;
  error = path + ": " + std::strerror(failure);
  std::remove(temporary.c_str());
  return false;
}
