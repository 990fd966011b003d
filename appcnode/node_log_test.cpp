#include "appcnode/node_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(NodeLogTest, ControlBytesAndBackslashesAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"ECHOTP", "ECHOTP"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"C:\\n", "C:\\\\n"},  // a backslash of the text itself is told from an escape
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // bytes beyond ASCII pass as they are
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escaped_for_log(text), shown);
  }
}

// A client's name that holds a whole forged line and a terminal escape stays on the node's
// one line, escaped.
TEST(NodeLogTest, AClientsNameCannotForgeALineNorReachTheTerminal) {
  const std::string path = ::testing::TempDir() + "node_log_test.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  node_log("tp %s started", "X\n2026-12-13 09:00:00.000 appcnode: client 1: forged\x1b]0;t\x07");
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  const std::string text = written.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find(" appcnode: tp X\\n2026-12-13 09:00:00.000 appcnode: client 1: "
                      "forged\\x1b]0;t\\x07 started\n"),
            std::string::npos)
      << text;
}

}  // namespace
