/*
 * Builds and recognises numbered soak messages and checks the services' logs against them:
 * soak_message derives every byte from the number, soak_message_index inverts it by rebuilding the
 * message, and soak_log_fields extracts bracketed log fields that soak_count_in_order walks with a
 * shared position.
 */
#include "bench/soak_messages.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

bool soak_wait_for_text(const std::string& path, const std::string& text) {
  // 200 tries 50 ms apart, about ten seconds; the whole file is reread on each try.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "%s never showed %s", path.c_str(), text.c_str());
  return false;
}

namespace {

constexpr int digits = 6;
constexpr long index_limit = 1000000;
constexpr int filler_minimum = 8;
constexpr int filler_spread = 64;

std::string filler(long index) {
  std::string text;
  // 8 plus index mod 64, so 8 to 71 characters; index 65 gives 9.
  const long length = filler_minimum + index % filler_spread;
  // Each character is ' ' plus a value mod 95, so 32 to 126, all printable.
  for (long i = 0; i < length; ++i) text += static_cast<char>(' ' + (index * 7 + i * 13) % 95);
  return text;
}

}  // namespace

std::string soak_message(const std::string& tag, long index) {
  std::string number = std::to_string(index % index_limit);
  // The mod keeps the number at most six digits, so the padding count never goes negative: 42
  // becomes 000042.
  number.insert(0, digits - number.size(), '0');
  return tag + number + " " + filler(index);
}

long soak_message_index(const std::string& tag, const std::string& text) {
  if (text.size() < tag.size() + digits || text.compare(0, tag.size(), tag) != 0) return -1;
  long index = 0;
  for (std::size_t i = tag.size(); i < tag.size() + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    index = index * 10 + (text[i] - '0');
  }
  // Rebuilding from the number checks the filler too, so only an exact message yields its index.
  return text == soak_message(tag, index) ? index : -1;
}

std::string soak_server_reply(const std::string& request) { return "ANSWER " + request; }

std::vector<std::string> soak_log_fields(const std::string& path, const std::string& label) {
  const std::string start = label + ": [";
  std::vector<std::string> fields;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    if (line.rfind(start, 0) != 0) continue;
    const std::size_t end = line.rfind(']');
    // Without a ']' past the start, the rest of the line is taken.
    fields.push_back(end != std::string::npos && end >= start.size()
                         ? line.substr(start.size(), end - start.size())
                         : line.substr(start.size()));
  }
  return fields;
}

long soak_count_in_order(const std::vector<std::string>& fields, std::size_t& position,
                         const std::string& lead, const std::string& tag,
                         const std::vector<long>& numbers) {
  long matched = 0;
  for (long number : numbers) {
    // Stops at the first field that differs; position has moved only past the matches.
    if (position >= fields.size() || fields[position] != lead + soak_message(tag, number)) break;
    ++position;
    ++matched;
  }
  return matched;
}

std::vector<long> soak_numbers(long count) {
  std::vector<long> numbers;
  for (long i = 0; i < count; ++i) numbers.push_back(i);
  return numbers;
}
