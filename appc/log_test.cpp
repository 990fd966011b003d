#include "appc/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Heap exhaustion is reported by the library itself, so the sanitizer's allocator must hand
// back the null pointer instead of stopping the process first.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The file's bytes as they are on disk (empty when there is no file).
std::string file_text(const std::string& path) {
  std::string text;
  if (std::FILE* reader = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, reader)) > 0) text.append(chunk, n);
    std::fclose(reader);
  }
  return text;
}

// The log stream attached to a file of its own; contents() reads the file through a second
// handle, so it shows only what has been flushed.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log.out";
    for (char& c : path_)
      if (c == '/') c = '_';
    stream_ = std::fopen(path_.c_str(), "w+b");
    ASSERT_NE(stream_, nullptr);
    log_attach(stream_);
  }
  void TearDown() override {
    log_attach(nullptr);
    if (stream_ != nullptr) std::fclose(stream_);
    std::remove(path_.c_str());
  }
  std::string contents() const { return file_text(path_); }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
};

struct DumpCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* hex_line;
  const char* char_line;
};

std::vector<std::uint8_t> range(int first, int last) {
  std::vector<std::uint8_t> bytes;
  for (int b = first; b <= last; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

std::string repeated(const char* piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST_F(LogCapture, DumpWritesHexLineThenCharacterLine) {
  const std::string high_hex = [] {
    std::string hex;
    char two[3];
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    return hex;
  }();
  const std::string high_chars = repeated(". ", 128);
  // A message of the services' largest size: many times the dump's own write buffer.
  std::vector<std::uint8_t> message;
  std::string message_hex, message_chars;
  for (int i = 0; i < 5000; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 7);
    message.push_back(byte);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    message_hex += hex;
    message_chars += byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
    message_chars += ' ';
  }
  const DumpCase cases[] = {
      {"letters and a control", {0x41, 0x42, 0x01}, "414201", "A B . "},
      {"printable bounds", {0x1F, 0x20, 0x7E, 0x7F}, "1F207E7F", ".   ~ . "},
      {"line ends and tab", {0x0A, 0x0D, 0x09, 0x00}, "0A0D0900", ". . . . "},
      {"digits", {0x30, 0x39}, "3039", "0 9 "},
      {"upper half", range(0x80, 0xFF), high_hex.c_str(), high_chars.c_str()},
      {"5000 bytes", message, message_hex.c_str(), message_chars.c_str()},
  };
  std::string expected;
  for (const DumpCase& c : cases) {
    log_dump(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
    expected += std::string(c.hex_line) + "\n" + c.char_line + "\n";
    EXPECT_EQ(contents(), expected) << c.name;
  }
}

TEST_F(LogCapture, DumpOfNoBytesWritesTwoEmptyLines) {
  const std::uint8_t byte = 0x41;
  log_dump(&byte, 0);
  log_dump(&byte, -5);
  EXPECT_EQ(contents(), "\n\n\n\n");
}

TEST_F(LogCapture, WriteIsFormattedAndShownOnFlush) {
  log_write("PORT     :  %d\n", 8080);
  log_write("LOCAL_LU : [%s]\n", "LU1");
  log_flush();
  EXPECT_EQ(contents(), "PORT     :  8080\nLOCAL_LU : [LU1]\n");
}

TEST_F(LogCapture, TimestampIsAsctimeLineThenEmptyLineFlushed) {
  log_timestamp();
  const std::string text = contents();
  ASSERT_EQ(text.size(), 26u) << text;
  EXPECT_EQ(text.substr(24), "\n\n");
  const std::string weekday = text.substr(0, 3), month = text.substr(4, 3);
  EXPECT_NE(std::string("SunMonTueWedThuFriSat").find(weekday), std::string::npos) << text;
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos)
      << text;
  for (int digit : {8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23})
    EXPECT_TRUE(text[digit] >= '0' && text[digit] <= '9') << text;
  for (int blank : {3, 7, 10, 19}) EXPECT_EQ(text[blank], ' ') << text;
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text[16], ':');
}

// Rotation of a log file of log_open_file, in the test's working directory. Each case writes
// numbered lines between timestamps and checks every file left: the files, oldest first,
// hold every line written once and in order; each file but the first starts with a timestamp
// (a new file begins at one); no file but the live one is smaller than the limit, since a
// rotation waits for the size to be passed; at most `keep` old files.
class LogRotation : public ::testing::Test {
 protected:
  static constexpr int most_files = 40;
  void SetUp() override {
    name_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log";
    remove_files();
  }
  void TearDown() override {
    log_rotate_past(0, 0);
    log_attach(nullptr);
    std::fclose(stream_);
    remove_files();
  }
  std::string numbered(int number) const {
    return number == 0 ? name_ : name_ + "." + std::to_string(number);
  }
  void remove_files() const {
    for (int number = 0; number <= most_files; ++number) std::remove(numbered(number).c_str());
  }
  // Opens the log, writes `lines` numbered lines with a timestamp before every `per_step`-th,
  // then returns the files left, oldest first (the live log last).
  std::vector<std::string> write(std::int64_t max_bytes, int keep, int lines, int per_step) {
    EXPECT_TRUE(log_open_file(name_.c_str()));
    stream_ = log_stream();
    log_rotate_past(max_bytes, keep);
    for (int line = 0; line < lines; ++line) {
      if (line % per_step == 0) log_timestamp();
      log_write("line %05d of the test of the log's rotation\n", line);
    }
    log_flush();
    stream_ = log_stream();
    std::vector<std::string> files;
    for (int number = most_files; number >= 0; --number) {
      const std::string text = file_text(numbered(number));
      if (!text.empty()) files.push_back(text);
    }
    return files;
  }
  // The numbers of the lines the texts hold, in order.
  static std::vector<int> line_numbers(const std::vector<std::string>& files) {
    std::vector<int> numbers;
    for (const std::string& text : files)
      for (std::size_t at = text.find("line "); at != std::string::npos;
           at = text.find("line ", at + 1))
        numbers.push_back(std::atoi(text.c_str() + at + 5));
    return numbers;
  }
  // An asctime line and its empty line (CRLF in a Windows text file).
  static bool starts_with_timestamp(const std::string& text) {
    const std::size_t end = text.find('\n');
    const std::size_t line_length = end > 0 && text[end - 1] == '\r' ? end - 1 : end;
    return line_length == 24 && text[3] == ' ' && text[7] == ' ' && text[19] == ' ' &&
           (text.compare(end + 1, 1, "\n") == 0 || text.compare(end + 1, 2, "\r\n") == 0);
  }

  std::string name_;
  std::FILE* stream_ = nullptr;
};

TEST_F(LogRotation, WithoutALimitTheLogIsOneFile) {
  const auto files = write(0, 5, 2000, 10);
  ASSERT_EQ(files.size(), 1u);
  std::vector<int> all(2000);
  for (int i = 0; i < 2000; ++i) all[i] = i;
  EXPECT_EQ(line_numbers(files), all);
}

TEST_F(LogRotation, PastTheLimitEveryLineIsKeptWholeInOrder) {
  struct Case {
    std::int64_t max_bytes;
    int per_step;
  };
  for (const Case& c : {Case{1024, 1}, Case{1024, 7}, Case{4096, 3}, Case{100, 50}}) {
    SCOPED_TRACE(std::to_string(c.max_bytes) + " bytes, a timestamp every " +
                 std::to_string(c.per_step) + " lines");
    remove_files();
    const auto files = write(c.max_bytes, most_files - 1, 400, c.per_step);
    ASSERT_GE(files.size(), 3u);
    ASSERT_LE(files.size(), static_cast<std::size_t>(most_files));
    std::vector<int> all(400);
    for (int i = 0; i < 400; ++i) all[i] = i;
    EXPECT_EQ(line_numbers(files), all);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) {
        EXPECT_TRUE(starts_with_timestamp(files[i])) << i;
      }
      EXPECT_EQ(files[i].back(), '\n') << i;
      if (i + 1 < files.size()) {
        EXPECT_GT(static_cast<std::int64_t>(files[i].size()), c.max_bytes) << i;
      }
    }
    log_rotate_past(0, 0);
    log_attach(nullptr);
    std::fclose(stream_);
    stream_ = std::tmpfile();
  }
}

TEST_F(LogRotation, OnlyTheNewestKeepFilesStay) {
  for (int keep : {1, 2, 5}) {
    SCOPED_TRACE("keep " + std::to_string(keep));
    remove_files();
    const auto files = write(512, keep, 1000, 2);
    EXPECT_EQ(files.size(), static_cast<std::size_t>(keep) + 1);
    EXPECT_TRUE(file_text(numbered(keep + 1)).empty());
    // What is left is the end of what was written, without a gap.
    const std::vector<int> numbers = line_numbers(files);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 999);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    log_rotate_past(0, 0);
    log_attach(nullptr);
    std::fclose(stream_);
    stream_ = std::tmpfile();
  }
}

TEST_F(LogRotation, AStreamAttachedByTheProgramIsNeverRotated) {
  stream_ = std::fopen(name_.c_str(), "a+");
  ASSERT_NE(stream_, nullptr);
  log_attach(stream_, name_.c_str());
  log_rotate_past(100, 3);
  for (int line = 0; line < 100; ++line) {
    log_timestamp();
    log_write("line %05d\n", line);
  }
  log_flush();
  EXPECT_TRUE(file_text(numbered(1)).empty());
  EXPECT_EQ(line_numbers({file_text(name_)}).size(), 100u);
}

// A log that cannot be written must not stop the program: every operation returns, and one
// line on standard error names the log and the reason, once for each attach.
TEST(LogWriteFailure, ReportedOnceThenTheProgramGoesOn) {
  const std::string read_only_path = "log_write_failure.read-only";
  if (std::FILE* create = std::fopen(read_only_path.c_str(), "wb")) std::fclose(create);
  struct Case {
    const char* name;
    std::FILE* stream;
    int reason;  // 0: writable, nothing to report
  };
  const Case cases[] = {
      {"writable.log", std::tmpfile(), 0},
      {"read-only.log", std::fopen(read_only_path.c_str(), "rb"), EBADF},
      // Linux only: the device that is always full.
      {"full.log", std::fopen("/dev/full", "a+"), ENOSPC},
  };
  const std::uint8_t bytes[] = {0x41, 0x00, 0xFF};
  for (const Case& c : cases) {
    if (c.stream == nullptr) continue;
    const std::string expected = c.reason == 0 ? std::string()
                                               : std::string("Cannot write the log to ") + c.name +
                                                     ": " + std::strerror(c.reason) +
                                                     "; further log lines may be lost\n";
    for (int attach = 0; attach < 2; ++attach) {
      ::testing::internal::CaptureStderr();
      log_attach(c.stream, c.name);
      for (int round = 0; round < 3; ++round) {
        log_write("line %d of a log that may not take it\n", round);
        log_flush();
        log_timestamp();
        log_dump(bytes, 3);
        log_write("%s\n", std::string(10000, 'x').c_str());  // more than the stream buffers
      }
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected) << c.name << " " << attach;
    }
    log_attach(nullptr);
    std::fclose(c.stream);
  }
  std::remove(read_only_path.c_str());
}

TEST(AsctimeText, EnglishNamesAndTwoDigitDay) {
  struct Case {
    int year, month, day, hour, minute, second, weekday;
    const char* expected;
  };
  const Case cases[] = {
      {2024, 0, 1, 0, 0, 0, 1, "Mon Jan 01 00:00:00 2024\n"},
      {1999, 11, 31, 23, 59, 59, 5, "Fri Dec 31 23:59:59 1999\n"},
      {2026, 5, 9, 7, 5, 3, 2, "Tue Jun 09 07:05:03 2026\n"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    time.tm_year = c.year - 1900;
    time.tm_mon = c.month;
    time.tm_mday = c.day;
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    time.tm_sec = c.second;
    time.tm_wday = c.weekday;
    EXPECT_STREQ(asctime_text(time).data(), c.expected);
  }
}

TEST(HexString, UpperCaseTwoDigitsPerByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0A, 0xAB, 0xFF, 0x10}, "0AABFF10"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
  };
  for (const Case& c : cases) {
    char* text = hex_string(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
    EXPECT_STREQ(text, c.expected);
    std::free(text);
  }
  const std::uint8_t byte = 0x41;
  char* text = hex_string(&byte, -1);
  EXPECT_STREQ(text, "");
  std::free(text);
}

TEST(Alloc, BlanksAndZerosFillEveryByte) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{5000}}) {
    char* blanks = alloc_blanks(n);
    char* zeros = alloc_zeros(n);
    ASSERT_NE(blanks, nullptr);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(std::string(blanks, n), std::string(n, ' '));
    EXPECT_EQ(std::string(zeros, n), std::string(n, '\0'));
    std::free(blanks);
    std::free(zeros);
  }
}

TEST(AllocDeathTest, HeapExhaustionEndsProcessWithMessage) {
  volatile std::size_t impossible = static_cast<std::size_t>(-1) - 16;
  EXPECT_EXIT(alloc_zeros(impossible), ::testing::ExitedWithCode(heap_exhausted_exit_code),
              "Out of memory: .+ bytes could not be allocated");
  EXPECT_EXIT(alloc_blanks(impossible), ::testing::ExitedWithCode(heap_exhausted_exit_code),
              "Out of memory");
}

}  // namespace
