// Recording from the services' logs: the completed conversations of netgate.log and
// hostgate.log files become replay entries (request and reply as they crossed the
// conversation: EBCDIC when the service translated).
//
// The lines read are the services' own, from the constants they write them with
// (gateway/log_markers.h, appc/trace.h). A log is told by its content: each run starts with
// the service's heading; a log that begins in the middle of a run is told by the first line
// only one of them writes. Bytes are read from the hexadecimal dumps only. The echoes of a
// message (REQ, DATA, RSP, rsp, and the transaction code of TRANSACCION) print its bytes as
// they are, line ends and log-like lines included: each is passed over by the byte count the
// log gives just before it (rc, SIZE, Received, the dump before RSP), so that no message text
// is ever read as a line of the log. In a log with CRLF line ends (written in text mode) an
// LF byte of a message shows as CRLF and counts one byte.
//   netgate   request: the dump after "EBCDIC: " (or "ASCII: " with EBCDIC 0) before
//             appc_mc_allocate(); reply: the dump after "EBCDIC: " that follows
//             appc_mc_recv_and_wait(); complete when the host deallocated normally
//             ("CIERRE REMOTO OK.").
//   hostgate  request: the dump of the message received after RECEIVE_ALLOCATE; reply: the
//             dump after "EBCDIC: " following the server's reply; complete at "READY." when
//             MC_SEND_DATA returned AP_OK.
// A conversation is skipped as
//   refused  the host refused the allocation (AP_ALLOCATION_ERROR), or hostgate knew no route
//            for its transaction code;
//   failed   any other failed verb, or a TCP server hostgate could not reach;
//   cut      the log ends (in the middle of a line, a dump or an echo too), or the service
//            started again, before the conversation did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appcnode/replay_file.h"

struct record_counts {
  std::size_t conversations = 0;
  std::size_t entries = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t cut = 0;
};

// The largest log record reads (each is read whole).
inline constexpr std::uint64_t record_log_limit = std::uint64_t{4} << 30;

// Adds the completed conversations of the log text (named name in sources and errors). False
// with "name:LINE: what is wrong" when it is not a log of either service, or a line the log
// completed contradicts it: a dump that is not hexadecimal, a message dump of another size
// than the receive reported, an echo that does not end where its count says.
bool record_log(std::string_view text, const std::string& name, std::vector<replay_entry>& entries,
                record_counts& counts, std::string& error);

// appcnode record LOG... -o FILE: the exit code (0 written, 1 bad command line, 2 a log that
// cannot be read or a file that cannot be written); what was read goes to standard output.
int record_main(int argc, char** argv);
