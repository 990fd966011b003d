// A recording common service verbs entry point for the binding test: ACSSVC_C as a program
// built for the platform calls it (__stdcall), written from the CONVERT record's layout alone.
// Each call is recorded with the record's fields and the bytes to convert. CONVERT in
// direction 0 (ASCII to EBCDIC) is answered for what host names are made of: upper-case
// letters, digits, blank and # @ $ get their EBCDIC codes, every other byte becomes 0x6F
// ('?'), so that a name the program did not pad or convert shows. Other records are left
// alone.
#include <cstdint>
#include <string>

#include "platform/recording_double/call_record.h"

namespace {

unsigned char to_ebcdic(unsigned char byte) {
  if (byte >= 'A' && byte <= 'I') return static_cast<unsigned char>(0xC1 + (byte - 'A'));
  if (byte >= 'J' && byte <= 'R') return static_cast<unsigned char>(0xD1 + (byte - 'J'));
  if (byte >= 'S' && byte <= 'Z') return static_cast<unsigned char>(0xE2 + (byte - 'S'));
  if (byte >= '0' && byte <= '9') return static_cast<unsigned char>(0xF0 + (byte - '0'));
  switch (byte) {
    case ' ':
      return 0x40;
    case '#':
      return 0x7B;
    case '@':
      return 0x7C;
    case '$':
      return 0x5B;
    default:
      return 0x6F;
  }
}

}  // namespace

extern "C" void __stdcall ACSSVC_C(void* verb) {
  unsigned char* record = static_cast<unsigned char*>(verb);
  if (record == nullptr) return record_call("ACSSVC_C null");
  const std::uint32_t length = record_u16(record, 14);
  unsigned char* source = record_address(record, 16);
  unsigned char* target = record_address(record, 20);
  std::string line =
      "ACSSVC_C" + number_field("opcode", record_u16(record, 0)) +
      hex_field("header", record + 2, 10) + number_field("direction", record_u8(record, 12)) +
      number_field("char_set", record_u8(record, 13)) + number_field("length", length) +
      number_field("in_place", source == target ? 1 : 0);
  if (source == nullptr || target == nullptr) return record_call(line);
  record_call(line + hex_field("text", source, length));
  if (record_u16(record, 0) != 0x001A || record_u8(record, 12) != 0 || record_u8(record, 13) != 0)
    return;
  for (std::uint32_t i = 0; i < length; ++i) target[i] = to_ebcdic(source[i]);
}
