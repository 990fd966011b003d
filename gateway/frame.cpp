/*
 * Converts the 4-byte length prefix to and from network byte order, moves a full count of bytes
 * with looped receives or sends (optionally bounded by a deadline and the run flag), refuses
 * announced lengths above the 5000-byte buffers, and reads and restores up to three packed-field
 * ranges. A caller reads the prefix, checks it with frame_length_oversized, and reads the body
 * only if it is not refused. restore_packed_fields copies the byte ranges named by
 * read_packed_fields from the untranslated buffer back into the working one.
 */
#include "gateway/frame.h"

#include <algorithm>

#include "appc/config.h"
#include "appc/log.h"
#include "platform/run_flag.h"

// The most significant byte goes first; a negative length passes through the unsigned cast, so -1
// becomes FF FF FF FF and -5000 becomes FF FF EC 78.
void length_to_net(std::int32_t length, unsigned char* destination) {
  const auto value = static_cast<std::uint32_t>(length);
  destination[0] = static_cast<unsigned char>(value >> 24);
  destination[1] = static_cast<unsigned char>(value >> 16);
  destination[2] = static_cast<unsigned char>(value >> 8);
  destination[3] = static_cast<unsigned char>(value);
}

// Inverse of length_to_net: a prefix with its top bit set comes back negative, e.g. 80 00 00 01
// gives -2147483647.
std::int32_t length_from_net(const unsigned char* source) {
  const std::uint32_t value = (std::uint32_t{source[0]} << 24) | (std::uint32_t{source[1]} << 16) |
                              (std::uint32_t{source[2]} << 8) | std::uint32_t{source[3]};
  return static_cast<std::int32_t>(value);
}

namespace {

// The full-length loop of both directions: step(position, remaining) is one receive or send.
template <class Step>
std::int32_t transfer_all(std::int32_t count, Step step) {
  // A count of 0 or less skips the loop and returns 0 without calling step.
  std::int32_t total = 0;
  while (total < count) {
    const int moved = step(total, count - total);
    // Any result of 0 or less ends the transfer and is returned as is: 0 for a peer close, -1 for
    // an error, or tcp_timed_out or tcp_stop_requested from the bounded step. The bytes already
    // moved are dropped from the result.
    if (moved <= 0) return moved;
    total += moved;
  }
  return total;
}

}  // namespace

std::int32_t tcp_recv_all(net_socket socket, void* buffer, std::int32_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_all(count, [&](std::int32_t at, std::int32_t remaining) {
    return net_recv(socket, bytes + at, remaining);
  });
}

std::int32_t tcp_send_all(net_socket socket, const void* data, std::int32_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return transfer_all(count, [&](std::int32_t at, std::int32_t remaining) {
    return net_send(socket, bytes + at, remaining);
  });
}

std::int32_t tcp_recv_all_by(net_socket socket, void* buffer, std::int32_t count,
                             tcp_deadline deadline) {
  // How often a wait looks at the run flag: a console stop event does not interrupt it.
  constexpr auto stop_check_interval = std::chrono::milliseconds(200);
  // Sampled once: a call that starts with the flag cleared never stops for it.
  const bool watch_stop = run_flag_is_set();
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_all(count, [&](std::int32_t at, std::int32_t remaining) {
    // Repeats waits of at most 200 ms until data is readable, the deadline passes or the flag
    // clears. Every step uses the same deadline, so it bounds the whole count rather than each
    // receive.
    for (;;) {
      if (watch_stop && !run_flag_is_set()) return tcp_stop_requested;
      // Rounding up keeps a remainder under a millisecond from counting as expired; 0.4 ms left
      // waits 1 ms.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return tcp_timed_out;
      const int ready =
          net_wait_readable(socket, static_cast<int>(std::min(left, stop_check_interval).count()));
      if (ready < 0) return -1;
      // One receive may return fewer than remaining bytes; transfer_all then calls this step
      // again.
      if (ready > 0) return net_recv(socket, bytes + at, remaining);
    }
  });
}

bool frame_length_oversized(std::int32_t length) {
  // Exactly 5000 is accepted, as are 0 and negative lengths.
  if (length <= message_buffer_size) return false;
  log_write("TCP frame of %d bytes refused: the limit is 5000\n", length);
  log_flush();
  return true;
}

packed_field_table read_packed_fields(const char* file, const char* section) {
  packed_field_table fields{};
  fields[0].offset = ini_get_int(file, section, "PACK1");
  fields[0].size = ini_get_int(file, section, "PACK1_SIZE");
  fields[1].offset = ini_get_int(file, section, "PACK2");
  fields[1].size = ini_get_int(file, section, "PACK2_SIZE");
  fields[2].offset = ini_get_int(file, section, "PACK3");
  fields[2].size = ini_get_int(file, section, "PACK3_SIZE");
  return fields;
}

void restore_packed_fields(message_buffer& working, const message_buffer& unconverted,
                           const packed_field_table& fields) {
  for (const packed_field& field : fields) {
    // Entries with zero or negative size are skipped without any log line.
    if (field.size <= 0) continue;
    log_write("PACKED FIELD AT OFFSET %d (%d bytes)\n", field.offset, field.size);
    // The part of the field inside the buffer, computed without overflow.
    const std::int64_t first = field.offset < 0 ? 0 : field.offset;
    // 64-bit arithmetic lets offset INT_MAX plus size INT_MAX be summed without overflow. For
    // example, offset -3 and size 5 give first 0 and end 2.
    const std::int64_t end =
        std::min<std::int64_t>(std::int64_t{field.offset} + field.size, message_buffer_size);
    // For example, offset 5000 and size 1 give first 5000 and end 5000; offset -10 and size 5 give
    // first 0 and end -5. Both are skipped.
    if (first >= end) {
      log_write("PACKED FIELD AT OFFSET %d (%d bytes) SKIPPED: outside the 5000-byte buffer\n",
                field.offset, field.size);
    } else {
      // The clip line is logged only when either end was moved.
      if (first != field.offset || end - first != field.size) {
        log_write("PACKED FIELD AT OFFSET %d (%d bytes) CLIPPED TO OFFSET %d (%d bytes)\n",
                  field.offset, field.size, static_cast<int>(first), static_cast<int>(end - first));
      }
      std::memcpy(working.data() + first, unconverted.data() + first,
                  static_cast<std::size_t>(end - first));
    }
    log_flush();
  }
}
