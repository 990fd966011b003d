/*
 * Reads and writes little-endian fields of byte records at given offsets, formats named fields as
 * text, and appends each finished line to calls.txt in the working directory. The 32-bit reader
 * and writer are built from two 16-bit halves, low half first. record_address copies a 4-byte
 * pointer out of a record and compiles only where pointers are that size. Both formatters return
 * text that starts with a space, so their results can be joined into one line before record_call.
 */
#include "platform/recording_double/call_record.h"

#include <cstdio>
#include <cstring>

std::uint32_t record_u8(const unsigned char* record, std::size_t offset) { return record[offset]; }

std::uint32_t record_u16(const unsigned char* record, std::size_t offset) {
  // The bytes 0x34 0x12 give 0x1234.
  return record[offset] | static_cast<std::uint32_t>(record[offset + 1]) << 8;
}

std::uint32_t record_u32(const unsigned char* record, std::size_t offset) {
  return record_u16(record, offset) | record_u16(record, offset + 2) << 16;
}

void set_record_u16(unsigned char* record, std::size_t offset, std::uint32_t value) {
  record[offset] = static_cast<unsigned char>(value);
  record[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void set_record_u32(unsigned char* record, std::size_t offset, std::uint32_t value) {
  set_record_u16(record, offset, value);
  set_record_u16(record, offset + 2, value >> 16);
}

unsigned char* record_address(const unsigned char* record, std::size_t offset) {
  static_assert(sizeof(void*) == 4, "the records hold 32-bit addresses");
  unsigned char* address = nullptr;
  std::memcpy(&address, record + offset, sizeof address);
  return address;
}

std::string hex_field(const char* name, const unsigned char* data, std::size_t width) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = std::string(" ") + name + "=";
  for (std::size_t i = 0; i < width; ++i) {
    // The high nibble comes first, so the byte 0xAB becomes "AB".
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return text;
}

std::string number_field(const char* name, std::uint32_t value) {
  char text[32];
  // The name PORT with the value 5000 gives " PORT=0x1388".
  std::snprintf(text, sizeof text, " %s=0x%lX", name, static_cast<unsigned long>(value));
  return text;
}

void record_call(const std::string& line) {
  // The file is opened in append mode and closed on every call, so each line is flushed when the
  // call returns; a file that cannot be opened drops the line without any report.
  std::FILE* file = std::fopen("calls.txt", "ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}
