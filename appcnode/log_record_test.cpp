/*
 * Tests record_log, which reads a netgate or hostgate service log and turns each completed
 * conversation into a replay entry, counting the rest as refused, failed or cut. The helpers build
 * such logs from pieces: headings, requests, replies, receive traces and dumps. Each case can then
 * state which conversations complete and on which line each entry's source lies. expect_recorded
 * runs record_log on a log_case and compares the counts and entries, finding the expected source
 * line through line_of on the case's marker. The cases cover single and appended runs, CRLF logs,
 * message bytes that look like log lines, logs cut at every byte, and unreadable logs whose error
 * names the line.
 */
#include "appcnode/log_record.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using bytes = std::vector<unsigned char>;

// Timestamp line and blank line that the helpers put before each logged step.
const std::string time_line = "Sun Dec 13 02:03:50 2026\n\n";

// Return-code block: OPER and RC1 with the given texts, a fixed RC2 line, the extra lines, then a
// blank line; trace("X", "Y") gives "OPER: X\nRC1 : Y\nRC2 : 00000000  NONE\n\n".
std::string trace(const char* oper, const char* rc1, const std::string& extra = "") {
  return std::string("OPER: ") + oper + "\nRC1 : " + rc1 + "\nRC2 : 00000000  NONE\n" + extra +
         "\n";
}

// A dump as the logs print it: the hex line, then ". " for every two hex digits, so "C1C2" gives
// "C1C2\n. . \n".
std::string dump(const std::string& hex) {
  std::string printable;
  for (std::size_t i = 0; i < hex.size(); i += 2) printable += ". ";
  return hex + "\n" + printable + "\n";
}

// Uppercase hex, two digits per byte; the cast to unsigned char keeps bytes from 0x80 up from
// indexing with a negative value, e.g. "A" gives "41".
std::string hex_of(const std::string& raw) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (char c : raw) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

// Inverse of hex_of, "4F4B" giving the two bytes 0x4F 0x4B; the loop needs a full pair, so a
// trailing odd digit is dropped.
std::string raw_of(const std::string& hex) {
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return raw;
}

// The raw string as the byte vector that entries are compared with.
bytes bytes_of(const std::string& raw) { return bytes(raw.begin(), raw.end()); }

// An echo as the services print one: "%*.*s" (left: "%-*.*s") of the message, which stops at a
// zero byte and fills the count with blanks.
std::string printed(const std::string& raw, bool left = false) {
  // The echo keeps the message's full length: "A\0B" is shown as "  A", or "A  " when
  // left-aligned.
  std::string shown = raw.substr(0, raw.find('\0'));
  std::string fill(raw.size() - shown.size(), ' ');
  return left ? shown + fill : fill + shown;
}

// A netgate run's heading: its configuration with the given EBCDIC setting, then the started
// trace; a second heading in one log starts another run.
std::string netgate_heading(int ebcdic) {
  return time_line + "\n*** GATEWAY SNA-TCP: TALK ***\n\n\n-- TCP configuration --\n" +
         "PORT     :  7000\n\n-- SNA configuration --\nLOCAL_LU : [LOCALLU]\n" +
         "EBCDIC   :  " + std::to_string(ebcdic) + "\nSYNC_LEVEL:  0\nDEALLOC_TYPEL:  1\n\n" +
         time_line + "appc_tp_started()\n" +
         trace("0014      AP_TP_STARTED", "0000      AP_OK", "TP_ID  : 0102030405060708\n");
}

// One connection of netgate up to the receive: request is what the client sent, ebcdic_hex
// its translation (none with EBCDIC 0).
std::string netgate_request(const std::string& request, const std::string& ebcdic_hex) {
  // n is the request's byte count, written into every size line; the echo "REQ: [" must span
  // exactly n bytes, which the short_echo case breaks on purpose.
  std::string n = std::to_string(request.size());
  std::string text = time_line + "\n\nEsperando conexion TCP ...\n" + time_line +
                     "Conexion aceptada.\nRecibidos 4 bytes\nrc = 4\ntcp_req_size = " + n + "\n" +
                     time_line + "Recibidos " + n + " bytes\nrc = " + n + "\nREQ: [" +
                     printed(request) + "]\nASCII: \n" + dump(hex_of(request)) +
                     "\nsna_req_size = " + n + "\n";
  // Only a translated request gets an EBCDIC dump; with EBCDIC 0 callers pass "", and the entry
  // keeps the bytes as the client sent them ({0x41, 0x42} in the appended-runs case).
  if (!ebcdic_hex.empty()) text += "EBCDIC: \n" + dump(ebcdic_hex) + "\n";
  // The conversation goes on through allocate (the netgate marker line), send and the call to
  // receive, where netgate_reply or a failed receive takes over.
  return text + time_line + "appc_mc_allocate()\n" +
         trace("0001      AP_M_ALLOCATE", "0000      AP_OK", "CONV_ID: 1\n") +
         "-- Conversation state is AP_SEND_STATE --\n\n" + time_line + "appc_mc_send_data()\n" +
         "vcb.snddata.dlen = " + n + " \n" + trace("000F      AP_M_SEND_DATA", "0000      AP_OK") +
         "-- Conversation state is AP_SEND_STATE --\n\n" + time_line + "appc_mc_recv_and_wait()\n";
}

// The reply's dump, then what the client got (client_reply: its ASCII, as long as the dump).
std::string netgate_reply(const std::string& receive, const std::string& reply_hex,
                          const std::string& client_reply = "") {
  // Without client_reply, one 'x' per dumped byte keeps the echo and the "Enviados" count equal to
  // the dump: "D6D2" gives "xx" and "Enviados 2 bytes".
  const std::string shown =
      client_reply.empty() ? std::string(reply_hex.size() / 2, 'x') : client_reply;
  // receive is the receive's outcome text, normal_end or failed_receive; callers pass "" as
  // reply_hex after a failed receive, so that dump is empty.
  return receive + "EBCDIC: \n" + dump(reply_hex) + "\nRSP: [" + printed(shown) + "]\n" +
         time_line + "Enviados 4 bytes por TCP\nEnviados " + std::to_string(shown.size()) +
         " bytes por TCP\n" + time_line + "Bajando conexion TCP\n" + time_line +
         "Conexion TCP cerrada\n";
}

// Outcome text of a receive that got the reply.
const std::string normal_end = "CIERRE REMOTO OK.\n";
// A receive ending with the given RC1, size 0 and reset state; the cases count AP_ALLOCATION_ERROR
// as refused, and AP_DEALLOC_ABEND or an overlong code as failed.
std::string failed_receive(const char* rc1) {
  return "FALLO CIERRE REMOTO.\n" +
         trace("000B      AP_M_RECEIVE_AND_WAIT", rc1, "WHAT: 0000      UNKNOWN\nSIZE: 0\n") +
         "-- Conversation state is AP_RESET_STATE --\n\n";
}

// A hostgate run's heading: configuration only, no trace; each conversation begins at its own
// attach.
std::string hostgate_heading() {
  return time_line + "\n*** GATEWAY SNA-TCP: LISTEN ***\n\n\n-- SNA configuration --\n" +
         "LOCAL_TP : [HOSTGATE]\nEBCDIC   :  1\n\n-- TCP configuration --\n" +
         "DPRE_PORT:  7001\nSYNC_LEVEL:  0\n\n";
}

// Receive-allocate trace, whose first line is the hostgate marker; the cases count an AP_CANCELLED
// attach as no conversation at all.
std::string hostgate_attach(const char* rc1 = "0000      AP_OK") {
  return time_line + "appc_receive_allocate()\n" +
         trace("0016      AP_RECEIVE_ALLOCATE", rc1, "CONV_ID: 2\nTP_ID  : 0102030405060708\n") +
         "-- Conversation state is AP_RECEIVE_STATE --\n\n";
}

// The receive of the host's message (hex: its bytes) and the message's dump.
std::string hostgate_message(const std::string& hex, const char* rc1 = "0000      AP_OK") {
  // SIZE reports raw.size(), the count the dump that follows must hold; the short_dump case makes
  // the two disagree.
  const std::string raw = raw_of(hex);
  // An empty message logs no DATA line, as in the failed-receive conversation built with "".
  const std::string data = raw.empty() ? "" : "DATA: [" + printed(raw, true) + "]\n";
  // The message's dump comes after the trace, under its own time line.
  return time_line + "appc_mc_receive_and_wait()\n" +
         trace("000B      AP_M_RECEIVE_AND_WAIT", rc1,
               "WHAT: 0201      AP_DATA_COMPLETE_SEND\nSIZE: " + std::to_string(raw.size()) + "\n" +
                   data) +
         time_line + dump(hex);
}

// The code is written as given, so a code holding line ends splits this line, which the
// transaction-code cases rely on.
std::string hostgate_route(const std::string& code, int port) {
  return "TRANSACCION: [" + code + "]  -->  PUERTO: [" + std::to_string(port) + "]\n";
}

// Route to port 7001, then the ASCII dump of what goes to the server and the TCP send lines.
std::string hostgate_forward(const std::string& hex, const std::string& code = "DPRE") {
  return hostgate_route(code, 7001) +
         "NO REABRIR CONVERSACION.\nEBCDIC to ASCII conversion\nRestoring packed fields:\n"
         "ASCII: \n" +
         dump(hex) + "\n" + time_line + "TCP sending msg header\nTCP sent 4 bytes\n" +
         "TCP sending msg body\nTCP sent 4 bytes\n";
}

// The server's reply, its echo and ASCII and EBCDIC dumps, then the SNA send with send_rc1, the
// deallocate and READY; a failing send_rc1 makes the conversation a failed one.
std::string hostgate_reply(const std::string& ascii_hex, const std::string& ebcdic_hex,
                           const char* send_rc1 = "0000      AP_OK") {
  // The reply's decoded bytes give the "Received N bytes" count and the echo.
  const std::string raw = raw_of(ascii_hex);
  return time_line + "Recibidos 4 bytes\n" + time_line + "TCP receiving reply...\n" + time_line +
         "Received " + std::to_string(raw.size()) + " bytes\nrsp: [" + printed(raw) +
         "]\n\nASCII: \n" + dump(ascii_hex) + "\nEBCDIC: \n" + dump(ebcdic_hex) + time_line +
         "SNA sending reply...\nappc_mc_send_data()\n" + "vcb.snddata.dlen = 2 \n" +
         trace("000F      AP_M_SEND_DATA", send_rc1) +
         "-- Conversation state is AP_SEND_STATE --\n\n" + time_line + "TCP shutdown\n" +
         "TCP connection closed.\nappc_mc_deallocate()\n" +
         trace("0005      AP_M_DEALLOCATE", "0000      AP_OK") + "\n\nREADY.\n\n";
}

// Every LF gets a CR before it, including those inside echoed messages, so "a\nb" becomes "a\r\nb"
// and CRLF cases see message line ends as CRLF too.
std::string crlf(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// The line on which the occurrence-th (from 0) text starts in log.
std::size_t line_of(const std::string& log, const std::string& text, int occurrence = 0) {
  // Each further occurrence is searched from one byte past the last; line_of("a\nb\nb", "b", 1)
  // finds offsets 2, then 4.
  std::size_t at = log.find(text);
  while (occurrence-- > 0) at = log.find(text, at + 1);
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) line += log[i] == '\n' ? 1 : 0;
  return line;
}

// One expected replay entry: the marker occurrence for its source line, and its request and reply
// bytes.
struct expected_entry {
  int occurrence;  // the source is the line of this occurrence of the case's marker
  bytes request;
  bytes reply;
};

// A case: what names it in traces, log is the input, marker the text whose occurrences fix the
// entries' source lines, and counts the expected tallies.
struct log_case {
  const char* what;
  std::string log;
  const char* marker;
  std::vector<expected_entry> entries;
  record_counts counts;
};

// Records the case's log and compares counts and entries with the case's.
void expect_recorded(const log_case& c) {
  std::vector<replay_entry> entries;
  record_counts counts;
  std::string error;
  // A rejected log stops the case with record_log's error rather than comparing empty output.
  ASSERT_TRUE(record_log(c.log, "x.log", entries, counts, error)) << error;
  EXPECT_EQ(counts.conversations, c.counts.conversations);
  EXPECT_EQ(counts.entries, c.counts.entries);
  EXPECT_EQ(counts.refused, c.counts.refused);
  EXPECT_EQ(counts.failed, c.counts.failed);
  EXPECT_EQ(counts.cut, c.counts.cut);
  // Sizes are asserted first, so c.entries[i] stays in range below.
  ASSERT_EQ(entries.size(), c.entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A source reads "x.log:" and the line of the chosen marker occurrence.
    EXPECT_EQ(entries[i].source,
              "x.log:" + std::to_string(line_of(c.log, c.marker, c.entries[i].occurrence)));
    EXPECT_EQ(entries[i].request, c.entries[i].request);
    EXPECT_EQ(entries[i].reply, c.entries[i].reply);
  }
}

// A complete netgate conversation whose request holds a CRLF and a line reading "EBCDIC: ", so it
// can only be read by its counted bytes; its entry is the translated dump and the reply.
std::string ok_exchange() {
  return netgate_request("DP\r\nEBCDIC: \nRE", "C4D7D9C5") + netgate_reply(normal_end, "D6D2");
}

TEST(LogRecordTest, CompletedConversationsBecomeEntriesTheOthersAreCounted) {
  // With EBCDIC 1 the entry takes the translated bytes rather than the text the client sent.
  const std::string netgate_ok = netgate_heading(1) + ok_exchange();
  // clang-format off  (a step of the log a line, each with what it shows)
  const std::string second_run =
      netgate_heading(1) + netgate_request("A", "C1") +  // cut by the next run
      netgate_heading(0) + netgate_request("AB", "") + netgate_reply(normal_end, "C1C2");
  // Eight attaches in order: routed, unknown code, unreachable port, failed receive, failed send,
  // a message holding "READY." (the sixth attach, occurrence 5), a cancelled attach, then a new
  // run cut at its end.
  const std::string hostgate_all =
      hostgate_heading() + hostgate_attach() + hostgate_message("C4D7D9C5") +
      hostgate_forward("44505245") + hostgate_reply("4F4B", "D6D2") + hostgate_attach() +
      hostgate_message("C1C2C3C4") +
      "TRANSACCION: [ABCD]  -->  PUERTO: [-1]\nTransaccion desconocida.\n" + hostgate_attach() +
      hostgate_message("C4D7D9C5F1") +
      "TRANSACCION: [DPRE]  -->  PUERTO: [7001]\nNO REABRIR CONVERSACION.\nTCP unable to "
      "connect\n" +
      hostgate_attach() + hostgate_message("", "0500      AP_DEALLOC_ABEND") + hostgate_attach() +
      hostgate_message("C4D7D9C5F2") + hostgate_forward("4450524532") +
      hostgate_reply("4F4B", "D6D2", "0500      AP_DEALLOC_ABEND") + hostgate_attach() +
      hostgate_message(hex_of("DP\nREADY.\n")) + hostgate_forward("4450524533") +
      hostgate_reply("4F4C", "D6D3") +
      hostgate_attach("2100      AP_CANCELLED") +  // a stop: no conversation
      hostgate_heading() + hostgate_attach() + hostgate_message("C4D7D9C5F4") +
      hostgate_forward("4450524534");  // cut by the end
  // clang-format on
  const char* allocate = "appc_mc_allocate()";
  const char* attach = "appc_receive_allocate()";
  // In the refused-and-failed case, the entry comes from the third allocate, so its occurrence is
  // 2.
  const log_case cases[] = {
      {"netgate, EBCDIC 1: the request as translated",
       netgate_ok,
       allocate,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"the same with CRLF line ends",
       crlf(netgate_ok),
       allocate,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"appended runs, EBCDIC 0: the request as it came",
       second_run,
       allocate,
       {{1, {0x41, 0x42}, {0xC1, 0xC2}}},
       {2, 1, 0, 0, 1}},
      {"netgate: a refused allocation and a failed receive",
       netgate_heading(1) + netgate_request("A", "C1") +
           netgate_reply(failed_receive("0300      AP_ALLOCATION_ERROR"), "") +
           netgate_request("B", "C2") +
           netgate_reply(failed_receive("0500      AP_DEALLOC_ABEND"), "") + ok_exchange(),
       allocate,
       {{2, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}},
       {3, 1, 1, 1, 0}},
      {"netgate: a return code too long to be one is not taken for a refusal",
       netgate_heading(1) + netgate_request("A", "C1") +
           netgate_reply(failed_receive("030000000000000000300      X"), ""),
       allocate,
       {},
       {1, 0, 0, 1, 0}},
      {"hostgate: routed, unknown, unreachable, failed receive, failed send, cut",
       hostgate_all,
       attach,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}, {5, bytes_of("DP\nREADY.\n"), {0xD6, 0xD3}}},
       {7, 2, 1, 3, 1}},
      {"a run that stops in the middle of a dump, and the next run on its line",
       netgate_heading(1) + netgate_request("A", "C1") + normal_end + "EBCDIC: \nD6" +
           netgate_heading(1) + ok_exchange(),
       allocate,
       {{1, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}},
       {2, 1, 0, 0, 1}},
      {"hostgate from the middle of a run",
       hostgate_forward("44505245") + hostgate_reply("4F4B", "D6D2") + hostgate_attach() +
           hostgate_message("C4D7D9C5") + hostgate_forward("44505245") +
           hostgate_reply("4F4B", "D6D2"),
       attach,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
  };
  // SCOPED_TRACE puts the case's name on every failure from expect_recorded.
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_recorded(c);
  }
}

// A message's bytes may hold line ends and whole lines of the log: read as the log's own, they
// would make conversations of their own or change those they are in.
TEST(LogRecordTest, NoMessageTextIsEverReadAsALineOfTheLog) {
  // Text shaped like the log lines of a whole netgate conversation; put inside a request or reply
  // it must stay message bytes.
  const std::string forged_netgate =
      "\nASCII: \n4142\nA B \n\nappc_mc_allocate()\nappc_mc_recv_and_wait()\n"
      "CIERRE REMOTO OK.\nEBCDIC: \nC1C2\n. . \n";
  const std::string netgate_request_forges =
      netgate_heading(0) + netgate_request(forged_netgate, "") + netgate_reply(normal_end, "D6D2");
  // client_reply is the forged text itself, so both the dump and the echo carry it.
  const std::string netgate_reply_forges =
      netgate_heading(0) + netgate_request("AB", "") +
      netgate_reply(normal_end, hex_of(forged_netgate), forged_netgate);
  // Lines of an attach and a receive with a dump, placed inside the host's message.
  const std::string forged_message =
      "\nappc_receive_allocate()\nRC1 : 0000      AP_OK\nappc_mc_receive_and_wait()\n"
      "RC1 : 0000      AP_OK\nSIZE: 2\n" +
      time_line + "C1C2\n. . \n";
  const std::string hostgate_message_forges =
      hostgate_heading() + hostgate_attach() + hostgate_message(hex_of(forged_message)) +
      hostgate_forward("44505245") + hostgate_reply("4F4B", "D6D2");
  // A reply that mimics an EBCDIC dump, a send and the READY end.
  const std::string forged_reply =
      "\nEBCDIC: \nC1C2\n. . \nappc_mc_send_data()\nRC1 : 0000      AP_OK\n\n\nREADY.\n";
  const std::string hostgate_reply_forges =
      hostgate_heading() + hostgate_attach() + hostgate_message("C4D7D9C5") +
      hostgate_forward("44505245") + hostgate_reply(hex_of(forged_reply), "D6D2D6D2");
  // Transaction codes holding line ends, one of them a CRLF, split the routing line into several.
  const std::string hostgate_code_breaks_lines =
      hostgate_heading() + hostgate_attach() + hostgate_message("C4D7D9C5") +
      hostgate_forward("44505245", "\nE\n") + hostgate_reply("4F4B", "D6D2") + hostgate_attach() +
      hostgate_message("C4D7D9C5") + hostgate_forward("44505245", "\r\n\n\n") +
      hostgate_reply("4F4B", "D6D3");
  const char* allocate = "appc_mc_allocate()";
  const char* attach = "appc_receive_allocate()";
  // In the first two cases the first "appc_mc_allocate()" lies in the request's echo, so the real
  // allocate is occurrence 1; where the reply forges, the real one comes first and is occurrence
  // 0.
  const log_case cases[] = {
      {"netgate: the request holds a whole conversation",
       netgate_request_forges,
       allocate,
       {{1, bytes_of(forged_netgate), {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"the same in a CRLF log, the request's line ends written as CRLF too",
       crlf(netgate_request_forges),
       allocate,
       {{1, bytes_of(forged_netgate), {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"netgate: the reply holds the next conversation",
       netgate_reply_forges,
       allocate,
       {{0, {0x41, 0x42}, bytes_of(forged_netgate)}},
       {1, 1, 0, 0, 0}},
      {"hostgate: the host's message holds the start of another conversation",
       hostgate_message_forges,
       attach,
       {{0, bytes_of(forged_message), {0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"hostgate: the server's reply holds another reply and its end",
       hostgate_reply_forges,
       attach,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2, 0xD6, 0xD2}}},
       {1, 1, 0, 0, 0}},
      {"hostgate: transaction codes with line ends",
       hostgate_code_breaks_lines,
       attach,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}, {1, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD3}}},
       {2, 2, 0, 0, 0}},
      {"the same in a CRLF log",
       crlf(hostgate_code_breaks_lines),
       attach,
       {{0, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD2}}, {1, {0xC4, 0xD7, 0xD9, 0xC5}, {0xD6, 0xD3}}},
       {2, 2, 0, 0, 0}},
  };
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_recorded(c);
  }
}

// A log copied while the service writes it ends anywhere: in a line, a dump or an echo. What
// was complete is recorded, the conversation in hand is counted cut, and nothing is refused.
TEST(LogRecordTest, ALogCutAnywhereCountsItsLastConversationCut) {
  // A second conversation whose request and reply hold line ends, so cuts also fall inside
  // multi-line echoes and dumps.
  const std::string netgate_log = netgate_heading(1) + ok_exchange() +
                                  netgate_request("X\nASCII: \n41\n", "E7") +
                                  netgate_reply(normal_end, "D625D2", "o\nk");
  const std::string hostgate_log =
      hostgate_heading() + hostgate_attach() + hostgate_message(hex_of("DP\nE")) +
      hostgate_forward("44505245", "DP\nE") + hostgate_reply(hex_of("O\nK"), "D6D2") +
      hostgate_attach() + hostgate_message("C4D7D9C5") + hostgate_forward("44505245") +
      hostgate_reply("4F4B", "D6D3");
  // Each log is tried with LF and with CRLF line ends.
  for (const std::string& log :
       {netgate_log, crlf(netgate_log), hostgate_log, crlf(hostgate_log)}) {
    std::vector<replay_entry> whole;
    record_counts whole_counts;
    std::string error;
    // The whole log's two entries are the reference for every shorter prefix.
    ASSERT_TRUE(record_log(log, "x.log", whole, whole_counts, error)) << error;
    ASSERT_EQ(whole.size(), 2u);
    // Cuts start after the banner line holding " ***", so every prefix tried keeps it.
    const std::size_t heading_end = log.find('\n', log.find(" ***")) + 1;
    // Every cut from there up to one byte short of the whole log.
    for (std::size_t size = heading_end; size < log.size(); ++size) {
      // The trace shows up to 40 bytes before the cut.
      SCOPED_TRACE("cut after " + std::to_string(size) + " bytes: ..." +
                   log.substr(size > 40 ? size - 40 : 0, size > 40 ? 40 : size));
      std::vector<replay_entry> entries;
      record_counts counts;
      ASSERT_TRUE(record_log(log.substr(0, size), "x.log", entries, counts, error)) << error;
      // Each conversation counts as either an entry or cut, so a cut log counts none as refused or
      // failed.
      EXPECT_EQ(counts.entries + counts.cut, counts.conversations);
      EXPECT_LE(counts.cut, 1u);
      ASSERT_LE(entries.size(), whole.size());
      // Entries must match the whole log's entries from the start, source lines included.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].source, whole[i].source);
        EXPECT_EQ(entries[i].request, whole[i].request);
        EXPECT_EQ(entries[i].reply, whole[i].reply);
      }
    }
  }
}

TEST(LogRecordTest, AnUnreadableLogNamesTheLine) {
  // "ZZ" in the dump is not hexadecimal.
  const std::string bad_dump =
      netgate_heading(1) + netgate_request("A", "C1") + "CIERRE REMOTO OK.\nEBCDIC: \nC1ZZ\n";
  std::string short_dump = hostgate_heading() + hostgate_attach() + hostgate_message("C4D7D9C5");
  // rfind picks the dump, not the message's DATA echo, and shortens it to 3 bytes while SIZE still
  // says 4.
  short_dump.replace(short_dump.rfind("C4D7D9C5"), 8, "C4D7D9");
  std::string short_echo = netgate_heading(1) + netgate_request("ABCDE", "C1");
  // The echo keeps 2 of the 5 bytes the log's size lines count.
  short_echo.replace(short_echo.find("REQ: [ABCDE]"), 12, "REQ: [AB]");
  const std::pair<std::string, std::string> cases[] = {
      {"just some text\n", "x.log:1: neither a netgate nor a hostgate log"},
      {"", "x.log:1: neither a netgate nor a hostgate log"},
      {bad_dump, "x.log:" + std::to_string(line_of(bad_dump, "C1ZZ")) +
                     ": the dump after \"EBCDIC:\" is not hexadecimal"},
      {short_dump, "x.log:" + std::to_string(line_of(short_dump, "C4D7D9\n")) +
                       ": the dump holds 3 bytes, the receive reported 4"},
      {short_echo, "x.log:" + std::to_string(line_of(short_echo, "REQ: [")) +
                       ": the message after \"REQ: [\" does not end where the log's count of "
                       "its bytes says"},
  };
  for (const auto& [log, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<replay_entry> entries;
    record_counts counts;
    std::string error;
    EXPECT_FALSE(record_log(log, "x.log", entries, counts, error));
    // Only the start is compared, so the error may say more after the expected text.
    EXPECT_EQ(error.substr(0, message.size()), message);
  }
}

}  // namespace
