#include "appcnode/replay_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<unsigned char>;

TEST(ReplayFileTest, ParsesEntriesCommentsAndLineEnds) {
  std::vector<replay_entry> entries;
  std::string error;
  ASSERT_TRUE(
      replay_parse("# heading\r\n\r\nentry netgate.log:57\r\n> C4D7 d9c5\n"
                   "  > 40\n< \n  # between\nentry\n< 00FF\n",
                   "r.txt", entries, error))
      << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source, "netgate.log:57");
  EXPECT_EQ(entries[0].request, (bytes{0xC4, 0xD7, 0xD9, 0xC5, 0x40}));
  EXPECT_EQ(entries[0].reply, bytes{});
  EXPECT_EQ(entries[1].source, "");
  EXPECT_EQ(entries[1].request, bytes{});
  EXPECT_EQ(entries[1].reply, (bytes{0x00, 0xFF}));
}

TEST(ReplayFileTest, AFaultNamesTheFileAndLine) {
  struct fault_case {
    std::string text;
    std::string error;
  };
  const fault_case cases[] = {
      {"> C1\n", "r.txt:1: bytes before the first entry line"},
      {"entry a\n> C1C\n", "r.txt:2: a hexadecimal digit without its pair"},
      {"entry a\n> C 1\n", "r.txt:2: a hexadecimal digit without its pair"},
      {"entry a\n\n< G1\n", "r.txt:3: not hexadecimal bytes"},
      {"entry a\nrequest C1\n", "r.txt:2: not an entry, > or < line, nor a comment"},
      {"entrya\n", "r.txt:1: not an entry, > or < line, nor a comment"},
      {"entry a\n> " + std::string(65536 * 2, 'A') + "\n", "r.txt:2: more than 65535 bytes"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<replay_entry> entries;
    std::string error;
    EXPECT_FALSE(replay_parse(c.text, "r.txt", entries, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ReplayFileTest, WhatIsFormattedReadsBackTheSame) {
  bytes long_request(70);
  for (std::size_t i = 0; i < long_request.size(); ++i)
    long_request[i] = static_cast<unsigned char>(i * 7);
  const std::vector<replay_entry> entries = {
      {"hostgate.log:12", long_request, {0xD6, 0xD2}},
      {"netgate.log:3", {0x01}, {}},
  };
  std::string text = replay_format(entries, "first line\nsecond line");
  EXPECT_EQ(text.substr(0, 29), "# first line\n# second line\n\ne");
  EXPECT_NE(
      text.find("\n> 00070E15 1C232A31 383F464D 545B6269 70777E85 8C939AA1 A8AFB6BD C4CBD2D9\n"),
      std::string::npos);
  std::vector<replay_entry> again;
  std::string error;
  ASSERT_TRUE(replay_parse(text, "x", again, error)) << error;
  ASSERT_EQ(again.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(again[i].source, entries[i].source);
    EXPECT_EQ(again[i].request, entries[i].request);
    EXPECT_EQ(again[i].reply, entries[i].reply);
  }
}

TEST(ReplayFileTest, AFailedWriteLeavesNothingBehind) {
  const std::string path = ::testing::TempDir() + "replay_file_test.txt";
  std::string error;
  ASSERT_TRUE(replay_write_file(path, "entry written\n", error)) << error;
  std::vector<replay_entry> entries;
  ASSERT_TRUE(replay_read(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "written");
  std::remove(path.c_str());
  EXPECT_FALSE(replay_read(path, entries, error));
  EXPECT_EQ(error.substr(0, path.size() + 1), path + ":");

  // A folder in the way: the rename fails and the temporary file goes.
  const std::string folder = ::testing::TempDir() + "replay_file_test_folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(replay_write_file(folder, "entry x\n", error));
  EXPECT_EQ(error.substr(0, folder.size() + 1), folder + ":");
  EXPECT_EQ(access((folder + ".tmp" + std::to_string(getpid())).c_str(), F_OK), -1);
  rmdir(folder.c_str());
}

}  // namespace
