// The readers of untrusted text in the node's simulator: the replay file parser and the log
// recorder, over arbitrary bytes.
//
// Checked on every input: what the parser accepts is formatted and parsed again into the same
// entries; a refusal names the input and a line that exists. The recorder accounts for every
// conversation it began (entries, refused, failed and cut add up to the conversations), and
// what it recorded formats into a replay file that parses back into the same entries. A log
// it accepts is accepted cut short too (as a copy taken while the service wrote it), unless
// the cut leaves no line that tells the service, and its entries are the first of the whole
// log's: a cut, even inside a dump or a message, never refuses a log nor makes an entry up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "appcnode/log_record.h"
#include "appcnode/replay_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "replay_fuzz: %s\n", what);
  std::abort();
}

void expect_round_trip(const std::vector<replay_entry>& entries) {
  std::vector<replay_entry> again;
  std::string error;
  if (!replay_parse(replay_format(entries, "heading\nsecond"), "again", again, error)) {
    fail(error.c_str());
  }
  if (again.size() != entries.size()) fail("the round trip changed the number of entries");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (again[i].request != entries[i].request || again[i].reply != entries[i].reply) {
      fail("the round trip changed the bytes of an entry");
    }
  }
}

void expect_cut_short_agrees(std::string_view copied, const std::vector<replay_entry>& whole) {
  std::vector<replay_entry> entries;
  record_counts counts;
  std::string error;
  if (!record_log(copied, "log", entries, counts, error)) {
    if (error.find("neither a netgate nor a hostgate log") == std::string::npos) {
      fail("a log cut short was refused");
    }
    return;
  }
  if (counts.entries + counts.refused + counts.failed + counts.cut != counts.conversations) {
    fail("a conversation of a log cut short neither recorded nor skipped");
  }
  if (entries.size() > whole.size()) fail("a log cut short gave more entries than the whole");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].source != whole[i].source || entries[i].request != whole[i].request ||
        entries[i].reply != whole[i].reply) {
      fail("a log cut short gave an entry the whole log does not have");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Lines of a replay file end in LF, CRLF or CR alone.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    lines += text[i] == '\n' || (text[i] == '\r' && !crlf) ? 1 : 0;
  }

  std::vector<replay_entry> entries;
  std::string error;
  if (replay_parse(text, "in", entries, error)) {
    // Sources with line ends of their own would not survive a round trip: not written.
    bool plain_sources = true;
    for (const replay_entry& entry : entries) {
      plain_sources = plain_sources && entry.source.find_first_of("\r\n") == std::string::npos;
    }
    if (plain_sources) expect_round_trip(entries);
  } else {
    if (error.rfind("in:", 0) != 0) fail("a refusal without the input's name");
    std::size_t line = std::strtoul(error.c_str() + 3, nullptr, 10);
    if (line < 1 || line > lines) fail("a refusal naming a line that does not exist");
  }

  std::vector<replay_entry> recorded;
  record_counts counts;
  if (record_log(text, "log", recorded, counts, error)) {
    if (counts.entries != recorded.size()) fail("entries miscounted");
    if (counts.entries + counts.refused + counts.failed + counts.cut != counts.conversations) {
      fail("a conversation neither recorded nor skipped");
    }
    for (const replay_entry& entry : recorded) {
      if (entry.request.size() > replay_max_bytes || entry.reply.size() > replay_max_bytes) {
        // A dump line that long is no service's: the file could not be read back.
        return 0;
      }
    }
    expect_round_trip(recorded);
    expect_cut_short_agrees(text.substr(0, text.size() / 2), recorded);
  } else if (error.rfind("log:", 0) != 0) {
    fail("a refusal without the log's name");
  }
  return 0;
}
