// The replay file: what a host answered, one entry per conversation, as text that people can
// read, diff and edit.
//
//   # a comment: blank lines and lines whose first non-blank character is # are ignored
//   entry netgate.log:57      starts an entry; the rest of the line names where it came from
//   > C4D7D9C5 F0F0F0F1       request bytes, as they crossed the conversation
//   < D6D2                    reply bytes
//
// Bytes are pairs of hexadecimal digits (either letter case); blanks may separate pairs, not
// the digits of one pair. An entry may have several > and < lines: each adds to its bytes in
// order, and an entry without < lines has an empty reply. Request and reply hold at most
// 65535 bytes each. Lines may end in LF, CRLF or CR alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct replay_entry {
  std::string source;  // the log and line it was recorded from, or whatever the file says
  std::vector<unsigned char> request;
  std::vector<unsigned char> reply;
};

inline constexpr std::size_t replay_max_bytes = 65535;
// The largest replay file read unless the configuration says otherwise (FILE_LIMIT_MB).
inline constexpr std::uint64_t replay_file_limit_default = std::uint64_t{1} << 30;

// Parses the text of a replay file named name. On failure returns false with
// "name:LINE: what is wrong" in error; entries then holds those read before the fault.
bool replay_parse(std::string_view text, const std::string& name,
                  std::vector<replay_entry>& entries, std::string& error);

// The whole file at path as it is; false with "path: reason" in error. Only a regular file of
// at most limit bytes is read: a device, a pipe or a folder is refused before any byte is
// read (a pipe without a writer would hold the caller forever, /dev/zero never ends).
bool read_file_text(const std::string& path, std::uint64_t limit, std::string& text,
                    std::string& error);

// Reads and parses the file at path; errors name the path (and the line).
bool replay_read(const std::string& path, std::vector<replay_entry>& entries, std::string& error,
                 std::uint64_t limit = replay_file_limit_default);

// The text of a replay file: the heading as comment lines, then every entry.
std::string replay_format(const std::vector<replay_entry>& entries, const std::string& heading);

// Writes text to path through a temporary file beside it, renamed over path once complete:
// a failure leaves no file, or the previous one, at path. The temporary file has a name of
// its own (path, ".tmp" and a random suffix) and is created exclusively, never through a
// link planted under a name the writer would use; a link at path itself is replaced, not
// followed.
bool write_file_replacing(const std::string& path, const std::string& text, std::string& error);
