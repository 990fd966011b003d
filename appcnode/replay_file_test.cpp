/*
 * Exercises the replay file functions end to end: parsing text into entries, the error text naming
 * file and line, reading only regular files within a byte limit, formatting entries and parsing
 * them back unchanged, and replacing a file through a temporary one. Each test builds its own
 * input, either as an in-memory string or as files and folders under the test temporary directory,
 * and removes what it made. Table-driven cases run under SCOPED_TRACE so a failing case names
 * itself.
 */
#include "appcnode/replay_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<unsigned char>;

// The input mixes CRLF and LF, indents lines, and puts a comment between entries. A bare "< " line
// still gives the first entry an empty reply. The second entry has no source after "entry" and no
// > line, so its source and request stay empty.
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
  // The request joins both > lines in order, "C4D7 d9c5" then "40", and the lower-case digits read
  // the same as upper-case ones.
  EXPECT_EQ(entries[0].request, (bytes{0xC4, 0xD7, 0xD9, 0xC5, 0x40}));
  EXPECT_EQ(entries[0].reply, bytes{});
  EXPECT_EQ(entries[1].source, "");
  EXPECT_EQ(entries[1].request, bytes{});
  EXPECT_EQ(entries[1].reply, (bytes{0x00, 0xFF}));
}

TEST(ReplayFileTest, CrLfAndCrAloneEndLinesAlike) {
  struct line_end_case {
    const char* end;
    const char* what;
  };
  const line_end_case cases[] = {{"\n", "LF"}, {"\r\n", "CRLF"}, {"\r", "CR"}};
  for (const line_end_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = c.end;
    std::vector<replay_entry> entries;
    std::string error;
    // The last line has no line end, so the final reply line must still be taken at the end of the
    // text.
    ASSERT_TRUE(replay_parse("# heading" + e + e + "entry a:1" + e + "> C1" + e + "< D6" + e +
                                 "entry b:2" + e + "> C2" + e + "< D7 D8",
                             "r.txt", entries, error))
        << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "a:1");
    EXPECT_EQ(entries[0].request, bytes{0xC1});
    EXPECT_EQ(entries[0].reply, bytes{0xD6});
    EXPECT_EQ(entries[1].source, "b:2");
    EXPECT_EQ(entries[1].reply, (bytes{0xD7, 0xD8}));
    // Each line end counts one line, CRLF included.
    EXPECT_FALSE(
        replay_parse("entry a" + e + e + "> C1" + e + "< ZZ" + e, "r.txt", entries, error));
    EXPECT_EQ(error, "r.txt:4: not hexadecimal bytes");
  }
}

TEST(ReplayFileTest, OnlyARegularFileWithinTheLimitIsRead) {
  const std::string folder = ::testing::TempDir() + "replay_file_test_kinds";
  const std::string fifo = folder + "/fifo";
  const std::string file = folder + "/100";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 99 '#' characters and a newline make exactly 100 bytes, a comment line that parses as no
  // entries.
  std::ofstream(file) << std::string(99, '#') << "\n";
  struct read_case {
    std::string path;
    std::uint64_t limit;
    std::string error;  // empty: read
  };
  // Each refused kind must fail on its type alone. The fifo has no writer, so opening it to read
  // would block. /dev/zero never reaches end of file.
  const read_case cases[] = {
      {"/dev/zero", replay_file_limit_default, "/dev/zero: not a regular file"},
      {fifo, replay_file_limit_default, fifo + ": not a regular file"},  // no writer: no wait
      {folder, replay_file_limit_default, folder + ": not a regular file"},
      {file, 99, file + ": 100 bytes, more than the limit of 99"},
      {file, 100, ""},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text;
    std::string error;
    EXPECT_EQ(read_file_text(c.path, c.limit, text, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(text.size(), 100u);
    }
  }
  std::vector<replay_entry> entries;
  std::string error;
  // replay_read must pass the read error through unchanged, with no line number added.
  EXPECT_FALSE(replay_read("/dev/zero", entries, error));
  EXPECT_EQ(error, "/dev/zero: not a regular file");
  std::remove(fifo.c_str());
  std::remove(file.c_str());
  rmdir(folder.c_str());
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
  // Byte i is i*7 (mod 256), so the expected line can be checked by hand: 0, 7, 0x0E, 0x15 and so
  // on up to byte 31, which is 217 (0xD9).
  bytes long_request(70);
  for (std::size_t i = 0; i < long_request.size(); ++i)
    long_request[i] = static_cast<unsigned char>(i * 7);
  const std::vector<replay_entry> entries = {
      {"hostgate.log:12", long_request, {0xD6, 0xD2}},
      {"netgate.log:3", {0x01}, {}},
  };
  std::string text = replay_format(entries, "first line\nsecond line");
  // 29 characters: "# first line\n" (13), "# second line\n" (14), one blank line (1), then the "e"
  // of the first "entry". So each heading line becomes its own comment, and one blank line follows
  // the heading.
  EXPECT_EQ(text.substr(0, 29), "# first line\n# second line\n\ne");
  // The expected text is the first 32 request bytes as 8 groups of 4, so a 70-byte request must
  // span several > lines, which the parse below joins back together.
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

// The names in folder that start with prefix.
std::vector<std::string> names_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    // rfind(prefix, 0) == 0 only tests whether the name starts with prefix. An empty prefix
    // matches every name, "." and ".." included.
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
  }
  closedir(directory);
  return names;
}

TEST(ReplayFileTest, AFailedWriteLeavesNothingBehind) {
  const std::string path = ::testing::TempDir() + "replay_file_test.txt";
  std::string error;
  ASSERT_TRUE(write_file_replacing(path, "entry written\n", error)) << error;
  std::vector<replay_entry> entries;
  ASSERT_TRUE(replay_read(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "written");
  std::remove(path.c_str());
  // After removal, the read error must still begin with the path and a colon.
  EXPECT_FALSE(replay_read(path, entries, error));
  EXPECT_EQ(error.substr(0, path.size() + 1), path + ":");

  // A folder in the way: the rename fails and the temporary file goes.
  const std::string folder = ::testing::TempDir() + "replay_file_test_folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The destination is a folder, so the final rename fails. The check below then lists the
  // temporary directory to show that no "…folder.tmp…" file is left.
  EXPECT_FALSE(write_file_replacing(folder, "entry x\n", error));
  EXPECT_EQ(error.substr(0, folder.size() + 1), folder + ":");
  EXPECT_EQ(names_starting(::testing::TempDir(), "replay_file_test_folder.tmp"),
            std::vector<std::string>{});
  rmdir(folder.c_str());
}

TEST(ReplayFileTest, PlantedLinksAreNeverWrittenThrough) {
  const std::string folder = ::testing::TempDir() + "replay_file_test_links";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string victim = folder + "/victim";
  std::ofstream(victim) << "precious\n";
  // Links under the names a writer might use, the old fixed temporary name among them, and
  // one at the destination itself.
  const std::string path = folder + "/endpoint";
  // Three symlinks to victim: the plain ".tmp" name, ".tmp" followed by this process id, and the
  // destination path itself. A writer that opened any of them without exclusive creation would
  // overwrite victim.
  for (const std::string& name : {path + ".tmp", path + ".tmp" + std::to_string(getpid()), path}) {
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
  }
  std::string error;
  ASSERT_TRUE(write_file_replacing(path, "new text\n", error)) << error;
  std::string text;
  ASSERT_TRUE(read_file_text(victim, replay_file_limit_default, text, error)) << error;
  EXPECT_EQ(text, "precious\n");
  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));  // the link at the destination was replaced
  text.clear();
  ASSERT_TRUE(read_file_text(path, replay_file_limit_default, text, error)) << error;
  EXPECT_EQ(text, "new text\n");
  // This cleanup also removes the symlinks and any temporary file. std::remove on a symlink
  // deletes the link, not its target.
  for (const std::string& name : names_starting(folder, "")) {
    if (name != "." && name != "..") std::remove((folder + "/" + name).c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace
