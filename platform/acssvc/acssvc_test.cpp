/*
 * Tests ACSSVC_C's CONVERT verb: the record layout, fixed byte mappings in both directions, a
 * round trip of all 256 byte values, overlapping buffers, writes limited to length, and records
 * the verb must ignore. make_record builds a zeroed record with source, target and length set, and
 * convert runs one conversion in place on a copy of the text.
 */
#include "platform/acssvc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

convert_record make_record(std::uint8_t direction, const void* source, void* target,
                           std::uint16_t length) {
  convert_record record{};
  record.opcode = SV_CONVERT;
  record.direction = direction;
  record.char_set = 0;
  record.length = length;
  record.source = static_cast<unsigned char*>(const_cast<void*>(source));
  record.target = static_cast<unsigned char*>(target);
  return record;
}

std::string convert(std::uint8_t direction, const std::string& text) {
  std::string result = text;
  // Source and target are the same buffer, so the conversion happens in place; the record's length
  // is 16 bits, so text must stay under 65536 bytes.
  convert_record record = make_record(direction, result.data(), result.data(),
                                      static_cast<std::uint16_t>(result.size()));
  ACSSVC_C(&record);
  return result;
}

TEST(ConvertRecord, FieldOffsets) {
  EXPECT_EQ(offsetof(convert_record, opcode), 0u);
  EXPECT_EQ(offsetof(convert_record, direction), 12u);
  EXPECT_EQ(offsetof(convert_record, char_set), 13u);
  EXPECT_EQ(offsetof(convert_record, length), 14u);
  EXPECT_EQ(offsetof(convert_record, source), 16u);
  // target follows source, so it sits at 20 with 4-byte pointers and at 24 with 8-byte pointers.
  EXPECT_EQ(offsetof(convert_record, target), 16u + sizeof(void*));
}

// Code page 037 against ISO 8859-1.
TEST(Convert, CodePage037Mappings) {
  struct Case {
    const char* ascii;
    const char* ebcdic;
  };
  const Case cases[] = {
      {"APINGD", "\xC1\xD7\xC9\xD5\xC7\xC4"},
      {"#INTER  ", "\x7B\xC9\xD5\xE3\xC5\xD9\x40\x40"},
      {"0123456789", "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9"},
      {"$@.", "\x5B\x7C\x4B"},
      {"az", "\x81\xA9"},
      {"[]!|^", "\xBA\xBB\x5A\x4F\xB0"},
      {"\n\r\x85\xAC", "\x25\x0D\x15\x5F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert(SV_ASCII_TO_EBCDIC, c.ascii), c.ebcdic) << c.ascii;
    EXPECT_EQ(convert(SV_EBCDIC_TO_ASCII, c.ebcdic), c.ascii) << c.ascii;
  }
}

TEST(Convert, EveryByteRoundTripsBetweenSeparateBuffers) {
  std::vector<unsigned char> original(256), ebcdic(256), back(256);
  for (int b = 0; b < 256; ++b) original[b] = static_cast<unsigned char>(b);
  convert_record there = make_record(SV_ASCII_TO_EBCDIC, original.data(), ebcdic.data(), 256);
  ACSSVC_C(&there);
  // Sorting the output and comparing it with 0..255 shows each byte value occurs exactly once, so
  // the reverse conversion can restore every byte.
  std::vector<unsigned char> sorted = ebcdic;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, original) << "not a permutation";
  convert_record home = make_record(SV_EBCDIC_TO_ASCII, ebcdic.data(), back.data(), 256);
  ACSSVC_C(&home);
  EXPECT_EQ(back, original);
}

TEST(Convert, OverlappingBuffersConvertEachSourceByte) {
  const std::string text = "ABCDEFGH";
  // The buffer is "--ABCDEFGH--", 12 bytes. A shift of -2 writes from offset 0 and a shift of 2
  // from offset 4, so the target overlaps the source from either side.
  for (std::ptrdiff_t shift : {-2, 2}) {
    std::string buffer = "--" + text + "--";
    char* source = buffer.data() + 2;
    convert_record record =
        make_record(SV_ASCII_TO_EBCDIC, source, source + shift, static_cast<std::uint16_t>(8));
    ACSSVC_C(&record);
    EXPECT_EQ(buffer.substr(2 + shift, 8), convert(SV_ASCII_TO_EBCDIC, text)) << shift;
  }
}

TEST(Convert, OnlyLengthBytesAreWritten) {
  std::string text = "ABCD";
  // A length of 2 converts only "AB"; the trailing "CD" must stay as it was.
  convert_record record = make_record(SV_ASCII_TO_EBCDIC, text.data(), text.data(), 2);
  ACSSVC_C(&record);
  EXPECT_EQ(text,
            "\xC1\xC2"
            "CD");
}

TEST(Convert, RecordsThatAreNotSelectorZeroConvertNothing) {
  std::string text = "ABCD";
  convert_record wrong_opcode = make_record(SV_ASCII_TO_EBCDIC, text.data(), text.data(), 4);
  wrong_opcode.opcode = 0x0019;
  convert_record wrong_set = make_record(SV_ASCII_TO_EBCDIC, text.data(), text.data(), 4);
  wrong_set.char_set = 1;
  convert_record wrong_direction = make_record(2, text.data(), text.data(), 4);
  convert_record no_target = make_record(SV_ASCII_TO_EBCDIC, text.data(), nullptr, 4);
  // Each record differs from a valid one in one field: opcode, char_set, direction 2, or a null
  // target.
  for (convert_record* record : {&wrong_opcode, &wrong_set, &wrong_direction, &no_target}) {
    ACSSVC_C(record);
    EXPECT_EQ(text, "ABCD");
  }
  // A null record must return without touching anything.
  ACSSVC_C(nullptr);
}

}  // namespace
