// The lines of netgate.log and hostgate.log that `appcnode record` reads back: the services
// write them from these constants and the recorder recognises them from the same ones, so that
// a change of wording cannot part the two. (The verb trace lines, OPER/RC1/SIZE/DATA, are the
// APPC layer's: appc/trace.h.)
//
// Two kinds:
//   text      a line's whole text, written with "%s" (the services add the empty lines around
//             it); "ASCII: " and "EBCDIC: " keep the blank the services have always written.
//   format    the printf format of a line that carries a value, given to log_write as it is
//             (the compiler checks its arguments); the recorder takes the text before and
//             after each conversion.
// The echoes of a message (formats ending in "[%*.*s]") print the message's bytes as they
// are, line ends included; the count line before each says how many there are, and the
// recorder passes over exactly that many. Nothing else a service writes holds a message's
// bytes, except the transaction code of the route line (at most four bytes).
#pragma once

// Both services.
inline constexpr char log_ascii_dump[] = "ASCII: ";    // text: a dump of the message follows
inline constexpr char log_ebcdic_dump[] = "EBCDIC: ";  // text: a dump of the message follows
inline constexpr char log_send_data[] = "appc_mc_send_data()";                // text
inline constexpr char log_lookup_failed[] = "getaddrinfo failed: %d (%s)\n";  // format

// netgate
inline constexpr char netgate_heading[] = "*** GATEWAY SNA-TCP: TALK ***";  // text
inline constexpr char netgate_waiting[] = "Esperando conexion TCP ...";     // text
inline constexpr char netgate_accepted[] = "Conexion aceptada.";            // text
// format: the byte count of the TCP receive; the request's echo follows the second one.
inline constexpr char netgate_received_count[] = "rc = %d\n";
inline constexpr char netgate_request_echo[] = "REQ: [%*.*s]\n";      // format
inline constexpr char netgate_allocate[] = "appc_mc_allocate()";      // text
inline constexpr char netgate_receive[] = "appc_mc_recv_and_wait()";  // text
inline constexpr char netgate_remote_end[] = "CIERRE REMOTO OK.";     // text
// format: the reply as the client gets it, as long as the dump after the receive.
inline constexpr char netgate_reply_echo[] = "RSP: [%*.*s]\n";

// hostgate
inline constexpr char hostgate_heading[] = "*** GATEWAY SNA-TCP: LISTEN ***";   // text
inline constexpr char hostgate_receive_allocate[] = "appc_receive_allocate()";  // text
inline constexpr char hostgate_receive[] = "appc_mc_receive_and_wait()";        // text
// format: the transaction code (the message's first four bytes, ASCII, up to a zero byte) and
// its TCP server port.
inline constexpr char hostgate_route[] = "TRANSACCION: [%s]  -->  PUERTO: [%d]\n";
inline constexpr char hostgate_unknown_code[] = "Transaccion desconocida.";  // text
inline constexpr char hostgate_no_reopen[] = "NO REABRIR CONVERSACION.";     // text
inline constexpr char hostgate_unreachable[] = "TCP unable to connect";      // text
inline constexpr char hostgate_reply_count[] = "Received %d bytes\n";        // format
inline constexpr char hostgate_reply_echo[] = "rsp: [%*.*s]\n";              // format
inline constexpr char hostgate_ready[] = "READY.";                           // text
