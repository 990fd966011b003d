// The record both recording DLLs keep: one line per call, appended to calls.txt in the current
// directory and flushed at once, so the order of the calls into either DLL is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Little-endian fields of a parameter record, read and written at their byte offsets.
std::uint32_t record_u8(const unsigned char* record, std::size_t offset);
std::uint32_t record_u16(const unsigned char* record, std::size_t offset);
std::uint32_t record_u32(const unsigned char* record, std::size_t offset);
void set_record_u16(unsigned char* record, std::size_t offset, std::uint32_t value);
void set_record_u32(unsigned char* record, std::size_t offset, std::uint32_t value);
// The 32-bit address held at offset.
unsigned char* record_address(const unsigned char* record, std::size_t offset);

// " name=HEX" for width bytes at data (upper-case hexadecimal, two digits a byte).
std::string hex_field(const char* name, const unsigned char* data, std::size_t width);
std::string number_field(const char* name, std::uint32_t value);

void record_call(const std::string& line);
