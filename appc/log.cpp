#include "appc/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/heap.h"
#include "platform/local_time.h"
#include "platform/log_file.h"

namespace {

std::FILE* attached_stream = nullptr;
const char* attached_name = "standard output";
bool failure_reported = false;

// Rotation: only of a file this library opened (log_open_file); max_bytes 0: never.
bool stream_is_own_file = false;
std::int64_t rotate_max_bytes = 0;
int rotate_keep = 0;
bool rotation_failure_reported = false;

constexpr const char* weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Called right after a write or flush, while errno still holds the reason of a failure. The
// error indicator is cleared so that each check sees only the operation before it.
void check_written(std::FILE* stream) {
  if (!std::ferror(stream)) return;
  const int reason = errno;
  std::clearerr(stream);
  if (failure_reported) return;
  failure_reported = true;
  std::fprintf(stderr, "Cannot write the log to %s: %s; further log lines may be lost\n",
               attached_name, std::strerror(reason));
  std::fflush(stderr);
}

}  // namespace

void log_attach(std::FILE* stream, const char* name) {
  attached_stream = stream;
  attached_name = name;
  failure_reported = false;
  stream_is_own_file = false;
}

bool log_open_file(const char* name) {
  std::FILE* file = log_file_open(name);
  if (file == nullptr) return false;
  log_attach(file, name);
  stream_is_own_file = true;
  return true;
}

void log_rotate_past(std::int64_t max_bytes, int keep) {
  rotate_max_bytes = max_bytes > 0 && keep > 0 ? max_bytes : 0;
  rotate_keep = keep;
}

namespace {

using file_name = std::array<char, 1024>;

// NAME.number, or NAME itself for 0; false when it does not fit.
bool numbered(file_name& out, int number) {
  const int length = number == 0
                         ? std::snprintf(out.data(), out.size(), "%s", attached_name)
                         : std::snprintf(out.data(), out.size(), "%s.%d", attached_name, number);
  return length > 0 && static_cast<std::size_t>(length) < out.size();
}

void report_rotation_failure(int reason) {
  if (rotation_failure_reported) return;
  rotation_failure_reported = true;
  std::fprintf(stderr, "Cannot rotate the log %s: %s; it goes on growing\n", attached_name,
               std::strerror(reason));
  std::fflush(stderr);
}

// Called between steps only (at a timestamp), so that the old file ends with a whole line.
void rotate_if_due() {
  if (!stream_is_own_file || rotate_max_bytes == 0) return;
  std::fflush(attached_stream);
  const std::int64_t size = log_file_size(attached_stream);
  if (size <= rotate_max_bytes) return;
  file_name older, newer;
  if (!numbered(older, rotate_keep)) return report_rotation_failure(ENAMETOOLONG);
  log_file_remove(older.data());  // the oldest; often there is none
  for (int number = rotate_keep - 1; number >= 0; --number) {
    numbered(newer, number + 1);
    numbered(older, number);
    // A gap in the numbers (an operator removed one) is no failure; only the live log's own
    // rename must work.
    if (log_file_rename(older.data(), newer.data()) != 0 && number == 0)
      return report_rotation_failure(errno);
  }
  std::FILE* fresh = log_file_open(attached_name);
  if (fresh == nullptr) return report_rotation_failure(errno);
  std::fclose(attached_stream);
  attached_stream = fresh;
  failure_reported = false;
}

}  // namespace

std::FILE* log_stream() { return attached_stream != nullptr ? attached_stream : stdout; }

void log_write(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(log_stream(), format, arguments);
  va_end(arguments);
  check_written(log_stream());
}

void log_flush() {
  std::fflush(log_stream());
  check_written(log_stream());
}

std::array<char, 26> asctime_text(const std::tm& time) {
  std::array<char, 26> text{};
  // The C library's asctime pads the day with a blank on some platforms; the log shows a
  // leading zero everywhere. The remainders only bound the width of fields that localtime
  // never sets out of range.
  const auto two_digits = [](int field) { return static_cast<unsigned>(field) % 100u; };
  const bool names_valid =
      time.tm_wday >= 0 && time.tm_wday < 7 && time.tm_mon >= 0 && time.tm_mon < 12;
  std::snprintf(text.data(), text.size(), "%.3s %.3s %02u %02u:%02u:%02u %04u\n",
                names_valid ? weekday_names[time.tm_wday] : "???",
                names_valid ? month_names[time.tm_mon] : "???", two_digits(time.tm_mday),
                two_digits(time.tm_hour), two_digits(time.tm_min), two_digits(time.tm_sec),
                static_cast<unsigned>(1900 + time.tm_year) % 10000u);
  return text;
}

void log_timestamp() {
  rotate_if_due();
  std::tm local{};
  if (local_time(std::time(nullptr), local)) log_write("%s\n", asctime_text(local).data());
  log_flush();
}

namespace {

// Text put together in pieces and written to the log stream a buffer at a time, so that a
// dump of thousands of bytes costs a few writes instead of one formatted write per byte.
class log_line_builder {
 public:
  void put(char c) {
    if (used_ == buffer_.size()) write_out();
    buffer_[used_++] = c;
  }
  void write_out() {
    std::fwrite(buffer_.data(), 1, used_, log_stream());
    check_written(log_stream());
    used_ = 0;
  }

 private:
  std::array<char, 512> buffer_;
  std::size_t used_ = 0;
};

constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

void log_dump(const void* data, std::int32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  log_line_builder line;
  for (std::int32_t i = 0; i < length; ++i) {
    line.put(hex_digits[bytes[i] >> 4]);
    line.put(hex_digits[bytes[i] & 0x0F]);
  }
  line.put('\n');
  line.write_out();
  log_flush();
  for (std::int32_t i = 0; i < length; ++i) {
    const bool printable = bytes[i] >= 0x20 && bytes[i] <= 0x7E;
    line.put(printable ? static_cast<char>(bytes[i]) : '.');
    line.put(' ');
  }
  line.put('\n');
  line.write_out();
  log_flush();
}

char* hex_string(const void* data, std::int32_t length) {
  const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
  char* text = alloc_zeros(2 * count + 1);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = hex_digits[bytes[i] >> 4];
    text[2 * i + 1] = hex_digits[bytes[i] & 0x0F];
  }
  return text;
}

char* alloc_blanks(std::size_t n) {
  char* block = static_cast<char*>(heap_allocate(n));
  std::memset(block, ' ', n);
  return block;
}

char* alloc_zeros(std::size_t n) {
  char* block = static_cast<char*>(heap_allocate(n));
  std::memset(block, 0, n);
  return block;
}
